#pragma once
// Whole-file reads and crash-safe whole-file writes: a file is either as it was or as written,
// never half-written.

#include <cstddef>
#include <functional>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace quillet {

// A file opened by OpenRegularFile, or why it was not.
struct TOpenedFile {
  int Fd = -1;          // owned by the caller; -1 when the file was not opened
  int Error = 0;        // when not opened: the error number of open(), or 0 for a file that is
                        // not a regular one
  std::string Problem;  // when not opened: why, in a few words ("Permission denied", "it is a
                        // FIFO, not a regular file")
};

// Opens fileName with flags (and mode, for O_CREAT) without blocking, and keeps it only when it
// is a regular file: opening or reading a FIFO or a device could wait for ever. The descriptor
// it returns blocks as usual and is closed on exec.
TOpenedFile OpenRegularFile(const std::string& fileName, int flags, mode_t mode = 0);

// A file that cannot be read as a whole. what() is "cannot read <file>: <reason>".
class EFileReadError : public std::runtime_error {
 public:
  EFileReadError(const std::string& fileName, const std::string& reason);
  const std::string& FileName() const { return FileName_; }
  const std::string& Reason() const { return Reason_; }

 private:
  std::string FileName_;
  std::string Reason_;
};

// The bytes of the regular file fileName; std::nullopt when it does not exist. Throws
// EFileReadError for any other failure: no access, not a regular file (a folder, a FIFO), a
// read error, or more than maxBytes (the reason then gives the size; the file is not read).
std::optional<std::string> ReadFileBytes(
    const std::string& fileName, std::size_t maxBytes = std::numeric_limits<std::size_t>::max());
// The same, with look called on the descriptor the bytes were read from, after the read and
// before the close: what it finds out holds for those very bytes.
std::optional<std::string> ReadFileBytes(const std::string& fileName, std::size_t maxBytes,
                                         const std::function<void(int fd)>& look);

// Writes all of bytes to fd, going on after short writes and interruptions. Returns 0 when all
// went out, else the error number of the write that failed (EIO for one that wrote nothing).
int WriteAll(int fd, std::string_view bytes);

enum class TReplaceMode {
  Replace,      // put the new file in place of any existing one
  KeepExisting  // leave an existing file alone and report that it exists
};

// Writes content to a temporary file in the same folder, flushes it to disk and moves it into
// place. A new file gets newFileMode; a replaced file keeps its mode. A symbolic link is written
// through to its target. Returns false only for KeepExisting when the file already exists.
// Throws std::system_error when the file cannot be written (also when an existing file is not
// writable for us); the file is then as it was and no temporary file is left behind.
bool WriteFileAtomically(const std::string& fileName, const std::string& content,
                         mode_t newFileMode, TReplaceMode mode);

}  // namespace quillet
