#pragma once
// Byte streams: the abstract stream that coders and part encoders read from and write to.

#include <cstdint>
#include <stdexcept>
#include <string>

namespace quillet {

// Stream failures. They are platform errors, not network or protocol errors.
class EStreamError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "Stream read error": fewer bytes arrived than were asked for.
class EReadError : public EStreamError {
 public:
  EReadError() : EStreamError("Stream read error") {}
};

// "Stream write error": the stream took fewer bytes than it was given.
class EWriteError : public EStreamError {
 public:
  EWriteError() : EStreamError("Stream write error") {}
};

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream {
 public:
  TStream() = default;
  virtual ~TStream() = default;
  TStream(const TStream&) = delete;
  TStream& operator=(const TStream&) = delete;

  // Reads at most count bytes into buffer; returns how many it read (0 at the end).
  virtual int64_t Read(void* buffer, int64_t count) = 0;
  // Writes at most count bytes; returns how many it took.
  virtual int64_t Write(const void* buffer, int64_t count) = 0;
  // Moves the position; returns the new position, or -1 when the stream cannot seek.
  virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;

  // -1 for a stream that cannot seek.
  int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
  void SetPosition(int64_t position) { Seek(position, TSeekOrigin::soBeginning); }
  // By default found by seeking to the end and back; -1 for a stream that cannot seek.
  virtual int64_t Size();

  // Reads exactly count bytes or throws EReadError.
  void ReadBuffer(void* buffer, int64_t count);
  // Writes exactly count bytes or throws EWriteError.
  void WriteBuffer(const void* buffer, int64_t count);
  void WriteBuffer(const std::string& text) { WriteBuffer(text.data(), static_cast<int64_t>(text.size())); }
};

}  // namespace quillet
