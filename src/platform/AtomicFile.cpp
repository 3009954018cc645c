/*
 * Reads and writes whole files through POSIX calls. OpenRegularFile opens without blocking and
 * checks the kind of file before it drops O_NONBLOCK; ReadFileBytes builds on it and holds the
 * size limit both from fstat and while reading. WriteFileAtomically resolves a link, checks any
 * existing file, fills a TTempFile beside the target, then renames or links it into place and
 * syncs the folder. The TTempFile destructor removes the temporary file on every path that does
 * not mark it placed, including each throw.
 */
#include "platform/AtomicFile.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "platform/UniqueFd.h"

namespace quillet {
namespace {

[[noreturn]] void ThrowErrno(int error, const std::string& what) {
  throw std::system_error(error, std::generic_category(), what);
}

// The folder part of path, so that the temporary file sits beside the target: "a.txt" gives ".",
// "/a.txt" gives "/", "x/y/a.txt" gives "x/y".
std::string FolderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string LeafOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A temporary file that is removed again unless it was moved into place.
class TTempFile {
 public:
  // The name is ".<leaf>.XXXXXX" in the target's folder, so the later rename stays within one file
  // system; mkostemp replaces the six X in place, which is why the writable name_.data() is
  // passed.
  explicit TTempFile(const std::string& target)
      : name_(FolderOf(target) + "/." + LeafOf(target) + ".XXXXXX") {
    fd_ = mkostemp(name_.data(), O_CLOEXEC);
    if (fd_ < 0) ThrowErrno(errno, "cannot create a temporary file beside " + target);
  }
  // Runs on every throw out of Write or WriteFileAtomically. In the link branch Placed is never
  // called, so the temporary name is unlinked while the new hard link at the target keeps the
  // content.
  ~TTempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!placed_) ::unlink(name_.c_str());
  }
  TTempFile(const TTempFile&) = delete;
  TTempFile& operator=(const TTempFile&) = delete;

  const std::string& Name() const { return name_; }

  void Write(const std::string& content, mode_t mode) {
    if (const int error = WriteAll(fd_, content); error != 0)
      ThrowErrno(error, "cannot write " + name_);
    if (::fchmod(fd_, mode) != 0) ThrowErrno(errno, "cannot set the mode of " + name_);
    if (::fsync(fd_) != 0) ThrowErrno(errno, "cannot flush " + name_);
    // fd_ is cleared before close so that the destructor does not close the descriptor a second
    // time when close itself fails.
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) ThrowErrno(errno, "cannot close " + name_);
  }

  void Placed() { placed_ = true; }

 private:
  std::string name_;
  int fd_ = -1;
  bool placed_ = false;
};

// Makes the rename itself durable; the new file is already complete, so a failure here is not
// worth undoing a finished write for.
void SyncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

const char* FileKind(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "a special file";
}

}  // namespace

int WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // A write that takes no bytes would loop for ever; EIO ends the loop instead.
    if (n == 0) return EIO;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

TOpenedFile OpenRegularFile(const std::string& fileName, int flags, mode_t mode) {
  TOpenedFile opened;
  // O_NONBLOCK keeps open from waiting on a FIFO with no writer; it is taken off again below, only
  // once fstat shows a regular file.
  const int fd = ::open(fileName.c_str(), flags | O_NONBLOCK | O_CLOEXEC, mode);
  if (fd < 0) {
    opened.Error = errno;
    opened.Problem = std::strerror(opened.Error);
    return opened;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    opened.Error = errno;
    opened.Problem = std::strerror(opened.Error);
  } else if (!S_ISREG(st.st_mode)) {
    // Error stays 0 here, which tells the caller the path exists but is of the wrong kind.
    opened.Problem = std::string("it is ") + FileKind(st.st_mode) + ", not a regular file";
  } else if (const int status = ::fcntl(fd, F_GETFL);
             status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
    opened.Error = errno;
    opened.Problem = std::strerror(opened.Error);
  } else {
    opened.Fd = fd;
    return opened;
  }
  ::close(fd);
  return opened;
}

EFileReadError::EFileReadError(const std::string& fileName, const std::string& reason)
    : std::runtime_error("cannot read " + fileName + ": " + reason),
      FileName_(fileName),
      Reason_(reason) {}

std::optional<std::string> ReadFileBytes(const std::string& fileName, std::size_t maxBytes) {
  return ReadFileBytes(fileName, maxBytes, {});
}

std::optional<std::string> ReadFileBytes(const std::string& fileName, std::size_t maxBytes,
                                         const std::function<void(int fd)>& look) {
  const TOpenedFile file = OpenRegularFile(fileName, O_RDONLY);
  if (file.Fd < 0) {
    if (file.Error == ENOENT) return std::nullopt;
    throw EFileReadError(fileName, file.Problem);
  }
  const TUniqueFd fd(file.Fd);
  const std::string limit = std::to_string(maxBytes);
  struct stat st {};
  // A failed fstat skips this early check, but the limit in the read loop still holds; a negative
  // size reserves nothing.
  if (::fstat(fd.Get(), &st) == 0 && static_cast<std::uintmax_t>(st.st_size) > maxBytes)
    throw EFileReadError(fileName,
                         "it is " + std::to_string(st.st_size) + " bytes long, more than " + limit);
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(std::max<off_t>(st.st_size, 0)));
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      throw EFileReadError(fileName, std::strerror(errno));
    }
    // A file that grows while it is read is not read past the limit either.
    if (static_cast<std::size_t>(n) > maxBytes - bytes.size())
      throw EFileReadError(fileName, "it is more than " + limit + " bytes long");
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  if (look) look(fd.Get());
  return bytes;
}

bool WriteFileAtomically(const std::string& fileName, const std::string& content,
                         mode_t newFileMode, TReplaceMode mode) {
  std::string target = fileName;
  struct stat st {};
  if (::lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    // Renaming over a link would replace the link itself, not the file it points to.
    if (char* real = ::realpath(target.c_str(), nullptr)) {
      target = real;
      std::free(real);
    }
  }
  bool exists = false;
  if (::stat(target.c_str(), &st) == 0) {
    exists = true;
    // An existing file is reported at once and left untouched; the link below catches one that
    // appears after this check.
    if (mode == TReplaceMode::KeepExisting) return false;
    if (!S_ISREG(st.st_mode)) ThrowErrno(EISDIR, target + " is not a regular file");
    // A file its owner made read-only stays unchanged, as it would with an in-place write.
    if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
      ThrowErrno(errno, "cannot write " + target);
  } else if (errno != ENOENT) {
    ThrowErrno(errno, "cannot reach " + target);
  }

  TTempFile temp(target);
  // The mask 07777 keeps the permission, setuid, setgid and sticky bits of the replaced file and
  // drops its type bits; st here comes from stat of the resolved target.
  temp.Write(content, exists ? (st.st_mode & 07777) : newFileMode);
  if (mode == TReplaceMode::Replace) {
    if (::rename(temp.Name().c_str(), target.c_str()) != 0)
      ThrowErrno(errno, "cannot replace " + target);
    temp.Placed();
  } else {
    // link() never overwrites, so a file another process created meanwhile wins.
    if (::link(temp.Name().c_str(), target.c_str()) != 0) {
      if (errno == EEXIST) return false;
      ThrowErrno(errno, "cannot create " + target);
    }
  }
  SyncFolder(FolderOf(target));
  return true;
}

}  // namespace quillet
