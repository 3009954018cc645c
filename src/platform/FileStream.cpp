#include "platform/FileStream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Format.h"

namespace quillet {
namespace {

constexpr int64_t ReadAheadSize = 64 * 1024;

int OpenFlags(TFileMode mode) {
  switch (mode) {
    case TFileMode::fmOpenRead: return O_RDONLY;
    case TFileMode::fmOpenWrite: return O_WRONLY;
    case TFileMode::fmOpenReadWrite: return O_RDWR;
    case TFileMode::fmCreate: return O_RDWR | O_CREAT | O_TRUNC;
  }
  return O_RDONLY;
}

[[noreturn]] void RaiseOpenError(const std::string& path, int err) {
  throw EFOpenError(Format("Cannot open file \"%s\". %s", path, std::string(std::strerror(err))));
}

// pread at offset; -1 on failure.
int64_t ReadAt(int fd, void* buffer, int64_t count, int64_t offset) {
  ssize_t n;
  do {
    n = ::pread(fd, buffer, static_cast<size_t>(count), offset);
  } while (n < 0 && errno == EINTR);
  return n;
}

}  // namespace

TFileStream::TFileStream(const std::string& path, TFileMode mode, TFileShare share)
    : FileName_(path), ReadOnly_(mode == TFileMode::fmOpenRead) {
  do {
    Fd_ = ::open(path.c_str(), OpenFlags(mode) | O_CLOEXEC, 0666);
  } while (Fd_ < 0 && errno == EINTR);
  if (Fd_ < 0) RaiseOpenError(path, errno);
  int err = 0;
  if (share != TFileShare::fsDenyNone) {
    const int lock = share == TFileShare::fsDenyWrite ? LOCK_SH : LOCK_EX;
    int rc;
    do {
      rc = ::flock(Fd_, lock | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) err = errno;
  }
  // The size is taken once the lock holds, so no locking writer can change it any more.
  struct stat st {};
  if (err == 0 && ::fstat(Fd_, &st) != 0) err = errno;
  // A directory opens for reading but is no file to read.
  if (err == 0 && S_ISDIR(st.st_mode)) err = EISDIR;
  if (err != 0) {
    ::close(Fd_);
    RaiseOpenError(path, err);
  }
  SizeAtOpen_ = st.st_size;
}

TFileStream::~TFileStream() {
  // Closing the descriptor also drops its lock.
  ::close(Fd_);
}

int64_t TFileStream::Read(void* buffer, int64_t count) {
  if (count <= 0) return 0;
  if (!ReadOnly_ || count >= ReadAheadSize) {
    const int64_t n = ReadAt(Fd_, buffer, count, Position_);
    if (n < 0) throw EReadError();
    Position_ += n;
    return n;
  }
  const int64_t aheadEnd = ReadAheadStart_ + static_cast<int64_t>(ReadAhead_.size());
  if (Position_ < ReadAheadStart_ || Position_ >= aheadEnd) {
    ReadAhead_.resize(static_cast<size_t>(ReadAheadSize));
    const int64_t n = ReadAt(Fd_, ReadAhead_.data(), ReadAheadSize, Position_);
    if (n < 0) {
      ReadAhead_.clear();
      throw EReadError();
    }
    ReadAhead_.resize(static_cast<size_t>(n));
    ReadAheadStart_ = Position_;
    if (n == 0) return 0;
  }
  const int64_t offset = Position_ - ReadAheadStart_;
  const int64_t n = std::min(count, static_cast<int64_t>(ReadAhead_.size()) - offset);
  std::memcpy(buffer, ReadAhead_.data() + offset, static_cast<size_t>(n));
  Position_ += n;
  return n;
}

int64_t TFileStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  ssize_t n;
  do {
    n = ::pwrite(Fd_, buffer, static_cast<size_t>(count), Position_);
  } while (n < 0 && errno == EINTR);
  if (n < 0) throw EWriteError();
  Position_ += n;
  return n;
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) {
  const int64_t target = SeekTarget(offset, origin, Position_, origin == TSeekOrigin::soEnd ? Size() : 0);
  if (target >= 0) Position_ = target;
  return target;
}

int64_t TFileStream::Size() {
  if (ReadOnly_) return SizeAtOpen_;
  struct stat st {};
  if (::fstat(Fd_, &st) != 0) return -1;
  return st.st_size;
}

}  // namespace quillet
