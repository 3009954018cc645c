#pragma once
// Whole-file reads and crash-safe whole-file writes: a file is either as it was or as written,
// never half-written.

#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace quillet {

// The file's bytes; std::nullopt when it does not exist. Throws std::system_error on any other
// failure (no access, a folder, a read error).
std::optional<std::string> ReadFileBytes(const std::string& fileName);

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
