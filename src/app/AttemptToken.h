#pragma once
// The OAuth access token of one send attempt: the saved one while it has a minute left, else a
// new one from the token service (a refresh, or client credentials), saved before the login. It
// owns nothing but what the attempt needs; the tokens live in the store between runs, and the
// token service is loaded only when an attempt first needs it.
//
//   TAttemptToken token(oauth, store, services, stop);
//   TAttemptTokenResult got = token.Get();       // before the connection
//   ... the server refuses a saved token ...
//   if (token.CanRenew()) got = token.Renew();   // once, in the same attempt

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/OAuthSettings.h"
#include "app/Outcome.h"
#include "app/TokenGrant.h"
#include "app/TokenModule.h"
#include "app/TokenStore.h"
#include "platform/StopToken.h"

namespace quillet {

// A saved access token is used while it is valid for at least this long.
constexpr int64_t AccessTokenMarginSecs = 60;
// The longest wait for another run's refresh to end: its whole exchange and a margin.
constexpr int TokenLockWaitMs = 2 * 60 * 1000;

// The run's token service, made on first use (the module loaded then) and kept for the run. A
// run that never asks never loads it.
class TTokenServiceSource {
 public:
  using TMaker = std::function<std::unique_ptr<TTokenService>()>;
  explicit TTokenServiceSource(TMaker make) : Make_(std::move(make)) {}
  // The module beside the program at programPath (LoadTokenModule).
  static std::shared_ptr<TTokenServiceSource> Module(std::string programPath);
  // Throws std::runtime_error (one line) when the service cannot be made; the next call tries
  // again.
  TTokenService& Get();

 private:
  TMaker Make_;
  std::mutex Lock_;
  std::unique_ptr<TTokenService> Service_;
};

// The seconds since 1970 (UTC) now; a test gives its own.
using TUnixClock = std::function<int64_t()>;

struct TAttemptTokenResult {
  bool Usable = false;
  std::string Token;   // the access token to log in with
  // When not usable: how the attempt ends.
  TAttemptOutcome Outcome = TAttemptOutcome::aoTemporary;
  // The log's lines, with their "! " or "Status : " at the start; never a token.
  std::vector<std::string> Lines;
};

class TAttemptToken {
 public:
  // settings: the resolved OAuth settings; store: the tokens of the run's settings file. The
  // service is taken from services when a request is needed.
  TAttemptToken(const TOAuthSettings& settings, TTokenStore store,
                std::shared_ptr<TTokenServiceSource> services, TStopToken stop,
                TUnixClock now = {});

  // The token for the login. Not usable when there is no sign-in yet, it was made with another
  // token URL or client ID, the token service refuses (invalid_grant: for good, with "The
  // sign-in has expired or was revoked: run quillet --sign-in"), cannot be reached, or the
  // stop is asked.
  TAttemptTokenResult Get();
  // Whether the token Get gave was a saved one and no renewal was tried yet.
  bool CanRenew() const { return GaveSaved_ && !Renewed_; }
  // After the server refused the saved token Get gave: a new one from the token service, never
  // that one again.
  TAttemptTokenResult Renew();

 private:
  // A new token under the lock, unless another run got one (other than refused) meanwhile.
  TAttemptTokenResult Obtain(const std::string& refused);
  TAttemptTokenResult Failed(TAttemptOutcome outcome, std::string line) const;
  TAttemptTokenResult Fresh(const std::string& token, std::vector<std::string> lines = {});
  // Whether saved holds tokens of these settings' token URL and client.
  bool Matches(const TStoredTokens& saved) const;
  bool Valid(const TStoredTokens& saved) const;

  TOAuthSettings Settings_;
  TTokenStore Store_;
  std::shared_ptr<TTokenServiceSource> Services_;
  TStopToken Stop_;
  TUnixClock Now_;
  bool GaveSaved_ = false;
  bool Renewed_ = false;
  std::string Given_;
};

}  // namespace quillet
