#pragma once
// Streams over bytes in memory: a growable one that owns its bytes, and a read-only one over a
// string that somebody else owns.

#include <string>
#include <string_view>

#include "platform/Stream.h"

namespace quillet {

// Reading and seeking over a block of memory; derived classes decide where the block lives.
class TCustomMemoryStream : public TStream {
 public:
  int64_t Read(void* buffer, int64_t count) override;
  // Any position from 0 up is allowed (past the end reads nothing); a negative one is refused
  // with -1 and leaves the position as it was.
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override { return Size_; }

  const char* Memory() const { return Memory_; }
  // The bytes as a view, valid until the stream changes.
  std::string_view View() const { return {Memory_, static_cast<size_t>(Size_)}; }

 protected:
  void SetPointer(const char* memory, int64_t size);
  int64_t Position_ = 0;

 private:
  const char* Memory_ = nullptr;
  int64_t Size_ = 0;
};

// A growable in-memory byte stream. Writing past the end grows it; a gap left by seeking past
// the end is filled with zero bytes.
class TMemoryStream : public TCustomMemoryStream {
 public:
  TMemoryStream() { SetPointer(Data_.data(), 0); }
  explicit TMemoryStream(std::string bytes);

  int64_t Write(const void* buffer, int64_t count) override;
  // Keeps the allocated room, so a stream that is emptied and refilled does not allocate again.
  void SetSize(int64_t size);
  void Clear() { SetSize(0); }
  using TCustomMemoryStream::Memory;
  char* Memory() { return Data_.data(); }
  std::string DataString() const { return Data_; }

 private:
  std::string Data_;
};

// A read-only stream over a string's own bytes, without copying them. The string must outlive
// the stream and stay unchanged. Writing is refused (Write takes nothing).
class TIdReadMemoryStream : public TCustomMemoryStream {
 public:
  explicit TIdReadMemoryStream(std::string_view bytes) { SetPointer(bytes.data(), static_cast<int64_t>(bytes.size())); }
  // A temporary string would be gone before the stream is read.
  explicit TIdReadMemoryStream(std::string&&) = delete;

  int64_t Write(const void*, int64_t) override { return 0; }
};

}  // namespace quillet
