#pragma once
// A stream over a file, with the sharing rules that attachment reading needs.

#include <string>

#include "platform/Stream.h"

namespace quillet {

// "Cannot open file "<path>". <reason>": the file could not be opened, created or locked.
class EFOpenError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};

enum class TFileMode {
  fmOpenRead,
  fmOpenWrite,
  fmOpenReadWrite,
  fmCreate,  // creates the file or empties an existing one; reading and writing
};

// What other users of the file may do while it is open. Linux knows only advisory locks, so this
// holds against programs that lock as well (flock), not against every writer.
enum class TFileShare {
  fsDenyNone,   // no lock
  fsDenyWrite,  // shared lock: other readers welcome, lockers that want to write refused
  fsExclusive,  // exclusive lock
};

class TFileStream : public TStream {
 public:
  // Throws EFOpenError with the system's reason; a file locked against us fails at once rather
  // than waiting for the other side.
  TFileStream(const std::string& path, TFileMode mode, TFileShare share = TFileShare::fsDenyNone);
  ~TFileStream() override;

  // A failing read or write of the file throws EReadError or EWriteError.
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override;

  const std::string& FileName() const { return FileName_; }
  int Handle() const { return Fd_; }

 private:
  std::string FileName_;
  int Fd_ = -1;
};

}  // namespace quillet
