/*
 * Wraps a POSIX file descriptor as a TStream. The constructor opens the file, rejects directories,
 * and takes an optional non-blocking flock. Any failure closes the descriptor and throws
 * EFOpenError. Reads and writes retry on EINTR and throw on other errors. The lock lives as long
 * as the descriptor and is dropped when the destructor closes it.
 */
#include "platform/FileStream.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Format.h"

namespace quillet {
namespace {

int OpenFlags(TFileMode mode) {
  switch (mode) {
    case TFileMode::fmOpenRead: return O_RDONLY;
    case TFileMode::fmOpenWrite: return O_WRONLY;
    case TFileMode::fmOpenReadWrite: return O_RDWR;
    case TFileMode::fmCreate: return O_RDWR | O_CREAT | O_TRUNC;
  }
  // This is reached only by a value outside the enumerators, which then opens the file for
  // reading.
  return O_RDONLY;
}

[[noreturn]] void RaiseOpenError(const std::string& path, int err) {
  throw EFOpenError(Format("Cannot open file \"%s\". %s", path, std::string(std::strerror(err))));
}

}  // namespace

TFileStream::TFileStream(const std::string& path, TFileMode mode, TFileShare share) : FileName_(path) {
  do {
    // O_CLOEXEC keeps the descriptor out of spawned commands. The 0666 mode is used only by
    // fmCreate and is reduced by the umask.
    Fd_ = ::open(path.c_str(), OpenFlags(mode) | O_CLOEXEC, 0666);
  } while (Fd_ < 0 && errno == EINTR);
  if (Fd_ < 0) RaiseOpenError(path, errno);
  int err = 0;
  struct stat st {};
  // A directory opens for reading but is no file to read.
  if (::fstat(Fd_, &st) != 0)
    err = errno;
  else if (S_ISDIR(st.st_mode))
    err = EISDIR;
  // LOCK_NB makes a file locked elsewhere fail at once with EWOULDBLOCK instead of waiting.
  if (err == 0 && share != TFileShare::fsDenyNone) {
    const int lock = share == TFileShare::fsDenyWrite ? LOCK_SH : LOCK_EX;
    int rc;
    do {
      rc = ::flock(Fd_, lock | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) err = errno;
  }
  if (err != 0) {
    ::close(Fd_);
    RaiseOpenError(path, err);
  }
}

TFileStream::~TFileStream() {
  // Closing the descriptor also drops its lock.
  ::close(Fd_);
}

int64_t TFileStream::Read(void* buffer, int64_t count) {
  if (count <= 0) return 0;
  ssize_t n;
  do {
    n = ::read(Fd_, buffer, static_cast<size_t>(count));
  } while (n < 0 && errno == EINTR);
  // A short read is not an error. It returns the count, and 0 means the end of the file.
  if (n < 0) throw EReadError();
  return n;
}

int64_t TFileStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  ssize_t n;
  do {
    n = ::write(Fd_, buffer, static_cast<size_t>(count));
  } while (n < 0 && errno == EINTR);
  if (n < 0) throw EWriteError();
  return n;
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) {
  int whence = SEEK_SET;
  if (origin == TSeekOrigin::soCurrent) whence = SEEK_CUR;
  if (origin == TSeekOrigin::soEnd) whence = SEEK_END;
  // lseek gives the new offset, or -1 on failure, and this is passed to the caller unchanged.
  return ::lseek(Fd_, offset, whence);
}

int64_t TFileStream::Size() {
  struct stat st {};
  // The size comes from fstat, so it does not move the position, and -1 signals that the call
  // failed.
  if (::fstat(Fd_, &st) != 0) return -1;
  return st.st_size;
}

}  // namespace quillet
