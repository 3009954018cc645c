/*
 * Keeps one settings file's OAuth tokens in a sealed file in a private folder, and provides the
 * lock that serializes runs over them. TTokenStore derives both file names from the settings
 * file's real path. Read and Write each check the folder's owner and mode before touching
 * anything. Read checks the opened file itself, then unseals it and parses its key=value lines.
 * Write formats, seals and atomically replaces the file. TTokenLock opens the separate lock file
 * and polls a non-blocking flock until it gets the lock, a stop arrives or the deadline passes.
 */
#include "app/TokenStore.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <utility>

#include "platform/AtomicFile.h"
#include "platform/Digest.h"
#include "platform/Format.h"
#include "platform/PasswordProtection.h"
#include "platform/UserFolders.h"

namespace quillet {
namespace {

// A sealed token file is a few kilobytes; a larger one is no token file of ours.
constexpr std::size_t MaxTokenFileBytes = 64 * 1024;
// How often a wait for the lock looks again.
constexpr int LockPollMs = 50;

// When realpath fails, for example because the file does not exist yet, the path is used as given,
// so the store name then depends on how the caller spelled it.
std::string RealPath(const std::string& file) {
  char resolved[PATH_MAX];
  if (::realpath(file.c_str(), resolved)) return resolved;
  return file;
}

// Only the permission and special bits are kept, so a directory's st_mode of 040755 shows as "mode
// 0755".
std::string Mode(mode_t mode) { return Format("mode %04o", static_cast<unsigned>(mode & 07777)); }

// Writes one key=value line per field, in the format Parse reads back; ExpiresAt is written in
// decimal.
std::string Content(const TStoredTokens& t) {
  return "TokenUrl=" + t.TokenUrl + "\nClientId=" + t.ClientId + "\nRefreshToken=" +
         t.RefreshToken + "\nAccessToken=" + t.AccessToken +
         "\nExpiresAt=" + std::to_string(t.ExpiresAt) + "\n";
}

// Lines without '=' and unknown keys are skipped, and a repeated key keeps its last value. A
// non-numeric ExpiresAt becomes 0 through strtoll, and a field that is missing keeps its default.
TStoredTokens Parse(const std::string& text) {
  TStoredTokens t;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = line.substr(0, equals);
    std::string value = line.substr(equals + 1);
    if (key == "TokenUrl") t.TokenUrl = std::move(value);
    else if (key == "ClientId") t.ClientId = std::move(value);
    else if (key == "RefreshToken") t.RefreshToken = std::move(value);
    else if (key == "AccessToken") t.AccessToken = std::move(value);
    else if (key == "ExpiresAt") t.ExpiresAt = std::strtoll(value.c_str(), nullptr, 10);
  }
  return t;
}

}  // namespace

TTokenStore::TTokenStore(std::string folder, const std::string& settingsFile)
    : Folder_(std::move(folder)) {
  // Two paths to the same settings file, such as one through a symlink, give one store. The name
  // is the first 32 hex digits of the SHA-256 of the real path, with ".token" and ".lock"
  // appended.
  const std::string name = Folder_ + "/" + Sha256Hex(RealPath(settingsFile)).substr(0, 32);
  FileName_ = name + ".token";
  LockFileName_ = name + ".lock";
}

void TTokenStore::CheckFolder() const {
  if (Folder_.empty())
    throw ETokenStoreError("No folder for the OAuth tokens: neither XDG_STATE_HOME nor a home "
                           "folder is set");
  struct stat st {};
  if (::stat(Folder_.c_str(), &st) != 0) {
    // A folder that does not exist yet is accepted: Read then finds no file, and Write makes the
    // folder.
    if (errno == ENOENT) return;
    throw ETokenStoreError("the token folder " + Folder_ + " cannot be looked at: " +
                           std::strerror(errno));
  }
  // Nobody else may read what is sealed for this user, nor put a file of theirs in its place.
  if (st.st_uid != ::geteuid())
    throw ETokenStoreError("the token folder " + Folder_ + " belongs to another user");
  // Any group or other bit fails the check: 0700 passes, while 0750 and 0701 are refused.
  if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0)
    throw ETokenStoreError("others may use the token folder " + Folder_ + " (" + Mode(st.st_mode) +
                           "; chmod 700 it)");
}

std::optional<TStoredTokens> TTokenStore::Read() const {
  CheckFolder();
  // The owner, mode and size are checked on the opened descriptor, not on the path, so they apply
  // to the very file that is read.
  const TOpenedFile file = OpenRegularFile(FileName_, O_RDONLY | O_NOFOLLOW);
  if (file.Fd < 0) {
    if (file.Error == ENOENT) return std::nullopt;
    throw ETokenStoreError("the token file " + FileName_ + " cannot be read: " + file.Problem);
  }
  struct stat st {};
  std::string problem;
  std::string bytes;
  if (::fstat(file.Fd, &st) != 0)
    problem = std::strerror(errno);
  else if (st.st_uid != ::geteuid())
    problem = "it belongs to another user";
  else if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0)
    problem = "others may use it (" + Mode(st.st_mode) + ")";
  else if (static_cast<std::size_t>(st.st_size) > MaxTokenFileBytes)
    problem = "it is larger than a token file";
  else {
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(file.Fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        problem = std::strerror(errno);
        break;
      }
      if (n == 0) break;
      bytes.append(buffer, static_cast<std::size_t>(n));
      // Checked again while reading, because the file may grow after fstat reported its size.
      if (bytes.size() > MaxTokenFileBytes) {
        problem = "it is larger than a token file";
        break;
      }
    }
  }
  ::close(file.Fd);
  if (!problem.empty())
    throw ETokenStoreError("the token file " + FileName_ + " cannot be used: " + problem);
  while (!bytes.empty() && (bytes.back() == '\n' || bytes.back() == '\r')) bytes.pop_back();
  if (!IsSealedValue(bytes))
    throw ETokenStoreError("the token file " + FileName_ + " is damaged");
  const TStoredPassword opened = OpenStoredPassword(bytes);
  if (!opened.Usable)
    throw ETokenStoreError("the token file " + FileName_ + " cannot be opened: " + opened.Problem);
  return Parse(opened.Password);
}

void TTokenStore::Write(const TStoredTokens& tokens) const {
  CheckFolder();
  try {
    MakePrivateFolders(Folder_);
    // Checked again after MakePrivateFolders, so a folder that was missing at the first check is
    // also checked for its owner and mode.
    CheckFolder();
    WriteFileAtomically(FileName_, ProtectPassword(Content(tokens)) + "\n", 0600,
                        TReplaceMode::Replace);
  } catch (const std::system_error& e) {
    throw ETokenStoreError(std::string("the tokens cannot be saved: ") + e.what());
  } catch (const EPasswordProtectionError& e) {
    throw ETokenStoreError(std::string("the tokens cannot be sealed: ") + e.what());
  }
}

TTokenLock::TTokenLock(const TTokenStore& store, const TDeadline& deadline,
                       const TStopToken& stop) {
  try {
    MakePrivateFolders(store.Folder());
  } catch (const std::system_error& e) {
    throw ETokenStoreError(std::string("the token folder cannot be made: ") + e.what());
  }
  const TOpenedFile file = OpenRegularFile(store.LockFileName(), O_RDWR | O_CREAT | O_NOFOLLOW, 0600);
  if (file.Fd < 0)
    throw ETokenStoreError("the token lock " + store.LockFileName() + " cannot be opened: " +
                           file.Problem);
  Fd_ = file.Fd;
  for (;;) {
    // Non-blocking so that the loop itself can watch the stop and the deadline; EINTR is treated
    // like a busy lock and retried.
    if (::flock(Fd_, LOCK_EX | LOCK_NB) == 0) {
      Result_ = TResult::tlLocked;
      return;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) {
      const int error = errno;
      ::close(Fd_);
      Fd_ = -1;
      throw ETokenStoreError("the token lock " + store.LockFileName() + " cannot be taken: " +
                             std::strerror(error));
    }
    // The stop is tested before the deadline, so when both hold the result is tlStopped. On stop
    // or timeout Fd_ stays open, and the destructor closes it.
    if (stop.StopRequested()) {
      Result_ = TResult::tlStopped;
      return;
    }
    if (deadline.Passed()) {
      Result_ = TResult::tlTimedOut;
      return;
    }
    // Another run holds it for one exchange at most; the stop wakes this wait at once.
    pollfd p{stop.WakeFd(), POLLIN, 0};
    // The sleep is capped at LockPollMs: with 120 ms left the loop sleeps 50, 50 and then 20 ms.
    // With no wake fd, poll watches nothing and only sleeps.
    const int left = deadline.IsSet() ? std::min(deadline.LeftMs(), LockPollMs) : LockPollMs;
    ::poll(&p, p.fd >= 0 ? 1 : 0, left);
  }
}

TTokenLock::~TTokenLock() {
  if (Fd_ >= 0) ::close(Fd_);
}

}  // namespace quillet
