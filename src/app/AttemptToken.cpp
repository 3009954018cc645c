/*
 * Supplies the OAuth access token for one send attempt. Get reads the store and returns a saved
 * token that belongs to these settings and has at least AccessTokenMarginSecs left. Otherwise, and
 * on Renew after the server refused a saved token, Obtain loads the token service through the
 * shared TTokenServiceSource, takes the store's lock, reads the store again, then asks for a grant
 * with the refresh token or client credentials and writes the result back. Every result is built
 * by Failed or Fresh: Fresh records the token handed out in Given_, so a later Renew can exclude
 * it, and Failed turns any outcome into a stop once the stop token is set.
 */
#include "app/AttemptToken.h"

#include <ctime>
#include <exception>
#include <stdexcept>
#include <utility>

#include "net/IdException.h"
#include "platform/Deadline.h"
#include "platform/Format.h"

namespace quillet {
namespace {

// Ends every failure line that only a new sign-in can cure.
constexpr char SignInAgain[] = "run quillet --sign-in";

// Gives client_id always and client_secret only when the settings give one; Obtain appends these
// after the grant fields.
std::vector<std::pair<std::string, std::string>> ClientFields(const TOAuthSettings& s) {
  std::vector<std::pair<std::string, std::string>> form{{"client_id", s.ClientId}};
  if (!s.ClientSecret.empty()) form.emplace_back("client_secret", s.ClientSecret);
  return form;
}

}  // namespace

// The maker keeps its own copy of the path, so the caller's string may go away; the module is
// loaded only on the first Get.
std::shared_ptr<TTokenServiceSource> TTokenServiceSource::Module(std::string programPath) {
  return std::make_shared<TTokenServiceSource>(
      [path = std::move(programPath)] { return LoadTokenModule(path); });
}

// The mutex means only one thread at a time can call Make_. A maker that throws or returns null
// leaves Service_ empty, so the next Get tries again; once made, the service is kept for the life
// of the source.
TTokenService& TTokenServiceSource::Get() {
  std::lock_guard<std::mutex> lock(Lock_);
  if (!Service_) Service_ = Make_();
  if (!Service_) throw std::runtime_error("no token service");
  return *Service_;
}

// With no clock given, Now_ reads std::time in whole seconds, the scale ExpiresAt is stored in.
TAttemptToken::TAttemptToken(const TOAuthSettings& settings, TTokenStore store,
                             std::shared_ptr<TTokenServiceSource> services, TStopToken stop,
                             TUnixClock now)
    : Settings_(settings),
      Store_(std::move(store)),
      Services_(std::move(services)),
      Stop_(std::move(stop)),
      Now_(now ? std::move(now) : TUnixClock([] { return static_cast<int64_t>(std::time(nullptr)); })) {}

// A requested stop overrides the outcome at hand: the result becomes aoStopped and its only line
// is the stop's message instead of line. That is why callers that pass aoStopped give an empty
// line.
TAttemptTokenResult TAttemptToken::Failed(TAttemptOutcome outcome, std::string line) const {
  TAttemptTokenResult result;
  const bool stopped = outcome == TAttemptOutcome::aoStopped || Stop_.StopRequested();
  result.Outcome = stopped ? TAttemptOutcome::aoStopped : outcome;
  result.Lines.push_back("! " + (stopped ? EIdAttemptStopped().Message() : std::move(line)));
  return result;
}

// Given_ keeps the token handed out, so that Renew can tell Obtain which one the server refused.
TAttemptTokenResult TAttemptToken::Fresh(const std::string& token, std::vector<std::string> lines) {
  TAttemptTokenResult result;
  result.Usable = true;
  result.Token = token;
  result.Lines = std::move(lines);
  Given_ = token;
  return result;
}

bool TAttemptToken::Matches(const TStoredTokens& saved) const {
  return saved.TokenUrl == Settings_.TokenUrl && saved.ClientId == Settings_.ClientId;
}

// Requires the margin in full: with ExpiresAt 1000 and now 950, only 50 s remain, so the saved
// token is not used.
bool TAttemptToken::Valid(const TStoredTokens& saved) const {
  return !saved.AccessToken.empty() && saved.ExpiresAt - Now_() >= AccessTokenMarginSecs;
}

// A store that cannot be read is a setting error, not a retry. For any flow other than client
// credentials, a missing or foreign sign-in ends the attempt here; with client credentials the
// attempt goes on and Obtain asks anew.
TAttemptTokenResult TAttemptToken::Get() {
  std::optional<TStoredTokens> saved;
  try {
    saved = Store_.Read();
  } catch (const ETokenStoreError& e) {
    return Failed(TAttemptOutcome::aoSettingError, std::string("The OAuth tokens cannot be used: ") + e.what());
  }
  const bool appOnly = Settings_.Flow == TOAuthFlow::ofClientCredentials;
  if (!appOnly) {
    if (!saved)
      return Failed(TAttemptOutcome::aoLoginRefused,
                    std::string("Not signed in to the token service yet: ") + SignInAgain + ".");
    if (!Matches(*saved))
      return Failed(TAttemptOutcome::aoLoginRefused,
                    std::string("The sign-in was made with another OAuthTokenUrl or "
                                "OAuthClientId: sign in again (") + SignInAgain + ").");
  }
  // Only this path sets GaveSaved_, which is what lets CanRenew allow a single Renew.
  if (saved && Matches(*saved) && Valid(*saved) && IsBearerToken(saved->AccessToken)) {
    GaveSaved_ = true;
    return Fresh(saved->AccessToken);
  }
  return Obtain({});
}

// Renewed_ is set before Obtain, so CanRenew stays false even if Obtain fails. Given_ is passed as
// the refused token, so the same token is never handed back, even while the store still counts it
// as valid.
TAttemptTokenResult TAttemptToken::Renew() {
  Renewed_ = true;
  GaveSaved_ = false;
  return Obtain(Given_);
}

TAttemptTokenResult TAttemptToken::Obtain(const std::string& refused) {
  TTokenService* service = nullptr;
  try {
    if (!Services_) throw std::runtime_error("no token service");
    service = &Services_->Get();
  } catch (const std::exception& e) {
    // A missing source or a failing Get ends the attempt as a setting error; the exception's
    // control bytes become blanks so the message stays on one line.
    return Failed(TAttemptOutcome::aoSettingError,
                  "OAuth cannot be used: " + ControlsToBlanks(e.what()) + ".");
  }
  try {
    // One run at a time asks with the refresh token: a rotating one is spent by its first use.
    const TTokenLock lock(Store_, TDeadline::In(TokenLockWaitMs), Stop_);
    if (lock.Result() == TTokenLock::TResult::tlStopped)
      return Failed(TAttemptOutcome::aoStopped, "");
    // The lock was not had within TokenLockWaitMs, so the outcome is temporary and the schedule
    // tries again later.
    if (lock.Result() == TTokenLock::TResult::tlTimedOut)
      return Failed(TAttemptOutcome::aoTemporary,
                    "Another run is getting an OAuth token and did not finish within " +
                        DurationText(TokenLockWaitMs) + ".");
    // Read again by its path: another run may have got new tokens while this one waited.
    std::optional<TStoredTokens> saved = Store_.Read();
    const bool appOnly = Settings_.Flow == TOAuthFlow::ofClientCredentials;
    // With client credentials, a record of another URL or client is dropped and replaced by the
    // write below; a user sign-in needs a new sign-in instead.
    if (saved && !Matches(*saved)) {
      if (!appOnly)
        return Failed(TAttemptOutcome::aoLoginRefused,
                      std::string("The sign-in was made with another OAuthTokenUrl or "
                                  "OAuthClientId: sign in again (") + SignInAgain + ").");
      saved.reset();
    }
    if (!saved && !appOnly)
      return Failed(TAttemptOutcome::aoLoginRefused,
                    std::string("Not signed in to the token service yet: ") + SignInAgain + ".");
    // Another run may have refreshed while this one waited. Its token is used unless it is the
    // very one the server just refused.
    if (saved && Valid(*saved) && saved->AccessToken != refused && IsBearerToken(saved->AccessToken))
      return Fresh(saved->AccessToken);

    // With client credentials and nothing saved, the request starts from an empty record of these
    // settings' URL and client, which the write below then creates.
    TStoredTokens tokens = saved.value_or(TStoredTokens{Settings_.TokenUrl, Settings_.ClientId, "", "", 0});
    std::vector<std::pair<std::string, std::string>> form;
    if (appOnly) {
      form = {{"grant_type", "client_credentials"}};
    } else {
      if (tokens.RefreshToken.empty())
        return Failed(TAttemptOutcome::aoLoginRefused,
                      std::string("The access token has expired and the sign-in gave no refresh "
                                  "token: ") + SignInAgain + ".");
      form = {{"grant_type", "refresh_token"}, {"refresh_token", tokens.RefreshToken}};
    }
    for (auto& field : ClientFields(Settings_)) form.push_back(std::move(field));
    // Google takes the scope of the sign-in as it is; the others are asked for it again.
    if (!Settings_.Scope.empty() && Settings_.Provider != TOAuthProvider::opGoogle)
      form.emplace_back("scope", Settings_.Scope);
    // The grant's Kind decides the switch below; only gkGranted falls through to saving the
    // tokens.
    const TGrant grant = RequestGrant(*service, Settings_.TokenUrl, std::move(form), Stop_);

    using TKind = TGrant::TKind;
    switch (grant.Kind) {
      case TKind::gkGranted:
        break;
      case TKind::gkStopped:
        return Failed(TAttemptOutcome::aoStopped, "");
      case TKind::gkTemporary:
        return Failed(TAttemptOutcome::aoTemporary,
                      "The token service gave no token for now: " + GrantProblem(grant));
      case TKind::gkBadToken:
        return Failed(TAttemptOutcome::aoSettingError, GrantProblem(grant) + ".");
      case TKind::gkExpired: {
        // An expired sign-in gives two lines: the advice to sign in again, then the service's own
        // problem text.
        TAttemptTokenResult result = Failed(
            TAttemptOutcome::aoLoginRefused,
            std::string("The sign-in has expired or was revoked: ") + SignInAgain);
        result.Lines.push_back("! " + GrantProblem(grant));
        return result;
      }
      default:
        return Failed(TAttemptOutcome::aoLoginRefused,
                      "The token service refused: " + GrantProblem(grant));
    }
    // A rotated refresh token replaces the old one, which may be spent now; it is on disk
    // before the login. A token without a lifetime serves this attempt only.
    if (!grant.RefreshToken.empty()) tokens.RefreshToken = grant.RefreshToken;
    // Without ExpiresIn, the stored access token is empty and ExpiresAt is 0, so no later Get
    // reuses it; the grant's token is still returned for this attempt.
    tokens.AccessToken = grant.ExpiresIn ? grant.AccessToken : "";
    tokens.ExpiresAt = grant.ExpiresIn ? Now_() + *grant.ExpiresIn : 0;
    std::vector<std::string> lines = {
        grant.ExpiresIn ? Format("Status : OAuth : a new access token, valid for %lld s.",
                                 static_cast<long long>(*grant.ExpiresIn))
                        : std::string("Status : OAuth : a new access token, for this attempt only.")};
    try {
      Store_.Write(tokens);
    } catch (const ETokenStoreError& e) {
      // The token still serves this attempt; the next one may have to sign in again.
      lines.push_back(std::string("! ") + e.what());
    }
    return Fresh(grant.AccessToken, std::move(lines));
  } catch (const ETokenStoreError& e) {
    // An ETokenStoreError thrown anywhere in the locked block, the second read included, ends the
    // attempt as a setting error.
    return Failed(TAttemptOutcome::aoSettingError,
                  std::string("The OAuth tokens cannot be used: ") + e.what());
  }
}

}  // namespace quillet
