#pragma once
// Where the OAuth tokens of one settings file are kept between runs, and the lock that keeps two
// runs from spending one refresh token twice. One file per settings file, named by a hash of the
// file's full real path, sealed with the user's key (platform/PasswordProtection.h), mode 0600,
// replaced atomically; beside it a lock file that is never renamed or removed, so every run
// locks the same file. The store holds no token in memory beyond a call.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/Deadline.h"
#include "platform/StopToken.h"

namespace quillet {

// The tokens of one settings file, with what they were obtained from: a refresh token goes to
// no other token URL and for no other client.
struct TStoredTokens {
  std::string TokenUrl;
  std::string ClientId;
  std::string RefreshToken;  // empty: none
  std::string AccessToken;   // empty: none kept
  int64_t ExpiresAt = 0;     // when the access token ends, in seconds since 1970 (UTC)
};

// A token file or its folder that cannot be used; what() says why in one line, naming the file,
// never holding a token.
class ETokenStoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TTokenStore {
 public:
  // The store of settingsFile in folder (TokenFolder() unless the caller knows better). Does no
  // I/O but resolving settingsFile's real path.
  TTokenStore(std::string folder, const std::string& settingsFile);

  const std::string& Folder() const { return Folder_; }
  const std::string& FileName() const { return FileName_; }
  const std::string& LockFileName() const { return LockFileName_; }

  // The tokens kept, or nothing when there is no token file yet. Throws ETokenStoreError when the
  // folder or the file may be used by others than this user, the file cannot be read, or it does
  // not open with this user's key.
  std::optional<TStoredTokens> Read() const;
  // Keeps tokens in place of what was kept: the folder made (0700) when missing, the file sealed,
  // 0600, replaced atomically. Throws ETokenStoreError.
  void Write(const TStoredTokens& tokens) const;

 private:
  void CheckFolder() const;

  std::string Folder_;
  std::string FileName_;
  std::string LockFileName_;
};

// An exclusive lock on a store's lock file while it lives.
class TTokenLock {
 public:
  enum class TResult { tlLocked, tlTimedOut, tlStopped };
  // Waits for the lock until deadline; a stop ends the wait at once. Throws ETokenStoreError when
  // the lock file cannot be opened or made.
  TTokenLock(const TTokenStore& store, const TDeadline& deadline, const TStopToken& stop);
  ~TTokenLock();
  TTokenLock(const TTokenLock&) = delete;
  TTokenLock& operator=(const TTokenLock&) = delete;

  TResult Result() const { return Result_; }

 private:
  int Fd_ = -1;
  TResult Result_ = TResult::tlTimedOut;
};

}  // namespace quillet
