#pragma once
// Bytes kept somewhere and read back a block at a time: a message's bytes go out from memory or
// from a file the same way, and a large one is never held whole to be sent. A source reads from
// its start again on Rewind, so each attempt sends the same bytes. A sink takes bytes as they
// are made; it never changes them. Neither knows what the bytes mean.

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/UniqueFd.h"

namespace quillet {

// Bytes that cannot be read from where they are kept; the message names the file and why.
class EByteSourceError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TByteSource {
 public:
  virtual ~TByteSource() = default;
  // Up to capacity bytes into buffer: how many, 0 only at the end. Raises EByteSourceError.
  virtual size_t Read(char* buffer, size_t capacity) = 0;
  // The next Read starts at the first byte again.
  virtual void Rewind() = 0;
};

// Bytes in memory, not owned: they must outlive the source.
class TMemoryByteSource final : public TByteSource {
 public:
  explicit TMemoryByteSource(std::string_view bytes) : Bytes_(bytes) {}
  size_t Read(char* buffer, size_t capacity) override;
  void Rewind() override { Next_ = 0; }

 private:
  std::string_view Bytes_;
  size_t Next_ = 0;
};

// The bytes of a regular file, read as they are asked for.
class TFileByteSource final : public TByteSource {
 public:
  // Opens path for reading (never blocking on a FIFO); raises EByteSourceError when it cannot.
  explicit TFileByteSource(const std::string& path);
  size_t Read(char* buffer, size_t capacity) override;
  void Rewind() override;

 private:
  std::string Path_;
  TUniqueFd Fd_;
};

class TByteSink {
 public:
  virtual ~TByteSink() = default;
  // Keeps bytes after those written before. Raises what keeping them raises.
  virtual void Write(std::string_view bytes) = 0;
};

// Keeps the bytes in memory.
class TStringByteSink final : public TByteSink {
 public:
  void Write(std::string_view bytes) override { Bytes_.append(bytes); }
  // Room for size bytes in all, so that bytes of about that size are kept without copying them
  // to a larger place as they grow.
  void Reserve(size_t size) { Bytes_.reserve(size); }
  const std::string& Bytes() const { return Bytes_; }
  // Hands the bytes over, leaving the sink empty.
  std::string TakeBytes() { return std::move(Bytes_); }

 private:
  std::string Bytes_;
};

}  // namespace quillet
