/*
 * Runs the sign-in for resolved settings and keeps what it gets. SignIn picks one of three flows:
 * device asks for a code the person enters elsewhere and polls the token endpoint; browser sends
 * the person to the authorize URL with a PKCE challenge and waits on a loopback listener or a
 * pasted address, then exchanges the code; client credentials asks once. Each ends in GrantFailed,
 * which maps the grant's kind to an exit status and message, or in Keep, which writes the tokens
 * under the token lock. Messages go to Out or Errors and, when set, to Log; OpenInBrowser starts
 * xdg-open.
 */
#include "app/OAuthSignIn.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <memory>
#include <ostream>
#include <system_error>
#include <utility>
#include <vector>

#include "app/LoopbackRedirect.h"
#include "platform/Digest.h"
#include "platform/Format.h"

// Passed to posix_spawnp, so xdg-open gets this process's environment.
extern char** environ;

namespace quillet {
namespace {

using TForm = std::vector<std::pair<std::string, std::string>>;
using TKind = TGrant::TKind;

constexpr char DeviceGrantType[] = "urn:ietf:params:oauth:grant-type:device_code";
// RFC 8628 section 3.2: 5 s when the service names no interval; section 3.5: 5 s more on
// slow_down.
constexpr int DefaultDevicePollSecs = 5;
constexpr int SlowDownSecs = 5;
// How much of a text from the service is shown.
constexpr std::size_t MaxShownBytes = 500;

// RFC 3986 percent-encoding of all but the unreserved characters, for a query's names and values.
std::string PercentEncoded(const std::string& text) {
  static const char digits[] = "0123456789ABCDEF";
  std::string encoded;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Unreserved characters pass as they are; every other byte, UTF-8 ones too, becomes %XX in
    // upper-case hex: a blank gives "%20", byte 0xC3 gives "%C3".
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      encoded += c;
    } else {
      encoded += '%';
      encoded += digits[byte >> 4];
      encoded += digits[byte & 15];
    }
  }
  return encoded;
}

// Cuts to the first MaxShownBytes bytes before blanking control characters, so a service's text
// cannot break or flood a line.
std::string Shown(const std::string& text) { return ControlsToBlanks(text.substr(0, MaxShownBytes)); }

int64_t UnixNow(const TSignIn& s) {
  // s.Now, when set, gives the time in place of the system clock.
  return s.Now ? s.Now() : static_cast<int64_t>(std::time(nullptr));
}

void Say(const TSignIn& s, const std::string& text) {
  // std::endl flushes, so the text shows before any wait that follows.
  s.Out << text << std::endl;
  if (s.Log) s.Log("Sign-in : " + text);
}

TExitStatus Fail(const TSignIn& s, TExitStatus status, const std::string& text) {
  s.Errors << "quillet: " << text << std::endl;
  if (s.Log) s.Log("! Sign-in : " + text);
  return status;
}

TForm ClientFields(const TOAuthSettings& settings) {
  // client_secret is sent only when there is one: a public client sends its ID alone.
  TForm form{{"client_id", settings.ClientId}};
  if (!settings.ClientSecret.empty()) form.emplace_back("client_secret", settings.ClientSecret);
  return form;
}

TForm With(TForm form, const TForm& more) {
  form.insert(form.end(), more.begin(), more.end());
  return form;
}

// Waits ms or until the stop; true when stopped.
bool StoppedWithin(int ms, const TStopToken& stop) {
  // Loops because poll may return early, on a signal or on the wake fd; without a wake fd poll
  // watches nothing and only sleeps until the deadline.
  const TDeadline end = TDeadline::In(ms);
  while (!end.Passed()) {
    if (stop.StopRequested()) return true;
    pollfd p{stop.WakeFd(), POLLIN, 0};
    ::poll(&p, p.fd >= 0 ? 1 : 0, end.LeftMs());
  }
  // A stop asked just as the time ran out still counts as stopped.
  return stop.StopRequested();
}

std::string LocalTimeText(int64_t unixTime) {
  const std::time_t t = static_cast<std::time_t>(unixTime);
  std::tm parts{};
  ::localtime_r(&t, &parts);
  char text[64];
  // %Z adds the zone's name; the 64 bytes hold the whole text.
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %Z", &parts);
  return text;
}

TGrant Ending(TKind kind) {
  TGrant grant;
  grant.Kind = kind;
  return grant;
}

// What a failed grant ends the sign-in with.
TExitStatus GrantFailed(const TSignIn& s, const TGrant& grant) {
  switch (grant.Kind) {
    case TKind::gkStopped:
      return Fail(s, TExitStatus::esTempFail, "the sign-in was stopped; nothing was kept");
    case TKind::gkTemporary:
      return Fail(s, TExitStatus::esTempFail,
                  "the token service cannot be reached or failed for now: " + GrantProblem(grant));
    case TKind::gkCodeExpired:
      return Fail(s, TExitStatus::esNoPermission,
                  "the code expired; run quillet --sign-in again");
    case TKind::gkBadToken:
      return Fail(s, TExitStatus::esConfig, GrantProblem(grant));
    // Each other kind ends as a refusal, with GrantProblem's text.
    default:
      return Fail(s, TExitStatus::esNoPermission,
                  "the token service refused the sign-in: " + GrantProblem(grant));
  }
}

// Keeps what a granted answer holds, under the lock a refreshing run would take, and says so.
TExitStatus Keep(const TSignIn& s, const TGrant& grant) {
  const int64_t now = UnixNow(s);
  // The access token is kept only with a lifetime; without expires_in the store gets an empty
  // token and expiry 0. With expires_in 3600 at time 1000, the expiry kept is 4600.
  TStoredTokens tokens{s.Settings.TokenUrl, s.Settings.ClientId, grant.RefreshToken,
                       grant.ExpiresIn ? grant.AccessToken : "",
                       grant.ExpiresIn ? now + *grant.ExpiresIn : 0};
  try {
    // The lock is taken only for the write, after the grant; when it cannot be had, the granted
    // tokens are dropped.
    const TTokenLock lock(s.Store, TDeadline::In(TokenLockWaitMs), s.Stop);
    if (lock.Result() != TTokenLock::TResult::tlLocked)
      return Fail(s, TExitStatus::esTempFail,
                  lock.Result() == TTokenLock::TResult::tlStopped
                      ? "the sign-in was stopped; nothing was kept"
                      : "another run holds the token lock; nothing was kept");
    s.Store.Write(tokens);
  } catch (const ETokenStoreError& e) {
    return Fail(s, TExitStatus::esConfig, e.what());
  }
  const bool appOnly = s.Settings.Flow == TOAuthFlow::ofClientCredentials;
  std::string text = appOnly ? "The settings work: the token service gave a token for " + s.User
                             : "Signed in for " + s.User;
  if (grant.ExpiresIn)
    text += ", valid until " + LocalTimeText(now + *grant.ExpiresIn);
  if (appOnly)
    text += "; each attempt gets its token the same way.";
  else if (!grant.RefreshToken.empty())
    text += "; it is renewed by itself with the refresh token.";
  else
    text += "; the service gave no refresh token, so sign in again once it has expired.";
  Say(s, text);
  return TExitStatus::esDelivered;
}

TExitStatus DeviceSignIn(const TSignIn& s) {
  const TOAuthSettings& settings = s.Settings;
  TForm form = ClientFields(settings);
  if (!settings.Scope.empty()) form.emplace_back("scope", settings.Scope);
  // The device authorization request goes to DeviceUrl with the client fields and the scope.
  const TTokenReply reply = s.Service.Post(FormRequest(settings.DeviceUrl, form, s.Stop));
  // ReadGrant serves here only to pick up an error and its text; success needs an answer, HTTP 200
  // and no error field.
  const TGrant failure = ReadGrant(reply);
  if (reply.End != TTokenReply::TEnd::teAnswered || reply.HttpStatus != 200 ||
      !failure.Error.empty())
    return GrantFailed(s, failure);
  const auto field = [&reply](const char* name) {
    const auto it = reply.Fields.find(name);
    return it == reply.Fields.end() ? std::string() : it->second;
  };
  const std::string deviceCode = field("device_code");
  const std::string userCode = field("user_code");
  // "verification_url" is what some services wrote before RFC 8628.
  std::string uri = field("verification_uri");
  if (uri.empty()) uri = field("verification_url");
  if (deviceCode.empty() || userCode.empty() || uri.empty())
    return Fail(s, TExitStatus::esNoPermission,
                "the device authorization answer lacks device_code, user_code or "
                "verification_uri");
  // A missing or non-numeric expires_in reads 0 through atoi and is clamped to at most
  // MaxDeviceWaitSecs; 0 then waits the whole MaxDeviceWaitSecs.
  const int expires = std::clamp(std::atoi(field("expires_in").c_str()), 0, MaxDeviceWaitSecs);
  // A missing interval takes 5 s; a given one, even 0 or a negative number, is clamped into
  // MinDevicePollSecs..MaxDevicePollSecs.
  int interval = field("interval").empty() ? DefaultDevicePollSecs : std::atoi(field("interval").c_str());
  interval = std::clamp(interval, MinDevicePollSecs, MaxDevicePollSecs);

  std::string prompt = "Open " + Shown(uri) + " and enter the code " + Shown(userCode);
  const std::string complete = field("verification_uri_complete");
  if (!complete.empty()) prompt += " (or open " + Shown(complete) + ", which holds the code)";
  // Said, not logged: whoever reads the log should not be able to answer in the person's place.
  s.Out << prompt << "." << std::endl;
  const TDeadline end = TDeadline::In((expires > 0 ? expires : MaxDeviceWaitSecs) * 1000);
  const TForm poll = With({{"grant_type", DeviceGrantType}, {"device_code", deviceCode}},
                          ClientFields(settings));
  for (;;) {
    // Each round waits before it polls; near the end it waits only what is left: with 3 s left and
    // interval 5 it waits 3 s and then finds the deadline passed.
    if (StoppedWithin(std::min(interval * 1000, std::max(end.LeftMs(), 0)), s.Stop))
      return GrantFailed(s, Ending(TKind::gkStopped));
    // The deadline is checked after the wait, so no poll goes out once the code's lifetime is
    // over.
    if (end.Passed()) return GrantFailed(s, Ending(TKind::gkCodeExpired));
    const TGrant grant = RequestGrant(s.Service, settings.TokenUrl, poll, s.Stop);
    if (grant.Kind == TKind::gkPending) continue;
    if (grant.Kind == TKind::gkSlowDown) {
      // Each slow_down adds 5 s, up to MaxDevicePollSecs, and the longer interval stays for later
      // rounds.
      interval = std::min(interval + SlowDownSecs, MaxDevicePollSecs);
      continue;
    }
    if (grant.Kind != TKind::gkGranted) return GrantFailed(s, grant);
    return Keep(s, grant);
  }
}

TExitStatus BrowserSignIn(const TSignIn& s) {
  const TOAuthSettings& settings = s.Settings;
  // One deadline covers both the wait for the browser and the code exchange.
  const TDeadline end = TDeadline::In(BrowserSignInMs);
  std::string verifier, state;
  std::unique_ptr<TLoopbackRedirect> redirect;
  try {
    // RFC 7636 section 4.1: 32 random bytes make a 43-character verifier.
    verifier = RandomBase64Url(32);
    // state ties the redirect to this sign-in; the listener opens here so its port is known for
    // the redirect URI, and a throw from any of these three ends the sign-in as a temporary
    // failure.
    state = RandomBase64Url(16);
    redirect = std::make_unique<TLoopbackRedirect>();
  } catch (const std::exception& e) {
    return Fail(s, TExitStatus::esTempFail, std::string("the sign-in cannot start: ") + e.what());
  }
  const std::string redirectUri = redirect->Uri();
  TForm query = {{"response_type", "code"},
                 {"client_id", settings.ClientId},
                 {"redirect_uri", redirectUri},
                 {"state", state},
                 {"code_challenge", Sha256Base64Url(verifier)},
                 {"code_challenge_method", "S256"}};
  if (!settings.Scope.empty()) query.emplace_back("scope", settings.Scope);
  // Google gives a refresh token only for offline access, and again only when asked to consent.
  if (settings.Provider == TOAuthProvider::opGoogle) {
    query.emplace_back("access_type", "offline");
    query.emplace_back("prompt", "consent");
  }
  std::string url = settings.AuthorizeUrl;
  // An authorize URL that already holds a query gets the parameters after '&'.
  char separator = url.find('?') == std::string::npos ? '?' : '&';
  for (const auto& [name, value] : query) {
    url += separator + PercentEncoded(name) + "=" + PercentEncoded(value);
    separator = '&';
  }
  // The address goes to Out only, not to Log.
  s.Out << "Open this address in a browser and sign in:\n" << url << "\nThe browser then comes back to " << redirectUri
        << " on this machine. Signing in on another machine? Paste here the address its "
           "browser was sent to."
        << std::endl;
  // Without OpenUrl the person opens the printed address by hand.
  if (s.OpenUrl) s.OpenUrl(url);

  TRedirectResult answer;
  TLoopbackRedirect::TWaitEnd ended;
  try {
    // Errors takes the notes on pasted addresses that are no answer.
    ended = redirect->Wait(state, end, s.Stop, s.InputFd, s.Errors, answer);
  } catch (const std::system_error& e) {
    return Fail(s, TExitStatus::esTempFail, std::string("the sign-in's wait failed: ") + e.what());
  }
  // The listener closes as soon as the wait ends, before the exchange.
  redirect.reset();
  if (ended == TLoopbackRedirect::TWaitEnd::weStopped)
    return GrantFailed(s, Ending(TKind::gkStopped));
  if (ended == TLoopbackRedirect::TWaitEnd::weTimedOut)
    return Fail(s, TExitStatus::esTempFail,
                "no answer of the browser within 5 minutes; run quillet --sign-in again");
  // After weAnswer the result is rkCode or rkRefused; the description is added only when the
  // service gave one.
  if (answer.Kind == TRedirectResult::TKind::rkRefused)
    return Fail(s, TExitStatus::esNoPermission,
                "the sign-in was refused: " +
                    (answer.Description.empty() ? answer.Error
                                                : answer.Error + ": " + answer.Description));
  // The code is exchanged once, within what is left of the five minutes.
  TTokenRequest request = FormRequest(settings.TokenUrl,
                                      With({{"grant_type", "authorization_code"},
                                            {"code", answer.Code},
                                            {"redirect_uri", redirectUri},
                                            {"code_verifier", verifier}},
                                           ClientFields(settings)),
                                      s.Stop);
  // The exchange gets what is left of the deadline but at least 1 s, and no more than the
  // request's own WholeMs: 300 ms left gives 1000 ms.
  request.WholeMs = std::clamp(end.LeftMs(), 1000, request.WholeMs);
  // The connect time is kept within the whole time.
  request.ConnectMs = std::min(request.ConnectMs, request.WholeMs);
  const TGrant grant = ReadGrant(s.Service.Post(request));
  if (grant.Kind != TKind::gkGranted) return GrantFailed(s, grant);
  return Keep(s, grant);
}

TExitStatus ClientCredentialsSignIn(const TSignIn& s) {
  // grant_type first, then the client fields, then the scope when there is one.
  TForm form = With({{"grant_type", "client_credentials"}}, ClientFields(s.Settings));
  if (!s.Settings.Scope.empty()) form.emplace_back("scope", s.Settings.Scope);
  const TGrant grant = RequestGrant(s.Service, s.Settings.TokenUrl, form, s.Stop);
  if (grant.Kind != TKind::gkGranted) return GrantFailed(s, grant);
  return Keep(s, grant);
}

}  // namespace

TExitStatus SignIn(const TSignIn& signIn) {
  switch (signIn.Settings.Flow) {
    case TOAuthFlow::ofDevice: return DeviceSignIn(signIn);
    case TOAuthFlow::ofBrowser: return BrowserSignIn(signIn);
    case TOAuthFlow::ofClientCredentials: return ClientCredentialsSignIn(signIn);
  }
  // Reached only with a flow outside the enum.
  return TExitStatus::esSoftware;
}

void OpenInBrowser(const std::string& url) {
  // Only a URL that passes IsHttpsUrl, with no blank or control character, reaches xdg-open.
  if (!IsHttpsUrl(url)) return;
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return;
  for (int fd : {0, 1, 2})
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  // The URL is one argument of xdg-open itself: no shell ever reads it.
  std::string program = "xdg-open";
  std::string argument = url;
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t pid = -1;
  // posix_spawnp looks xdg-open up in PATH; when it cannot start, nothing is said, and the printed
  // address is still there to open.
  if (posix_spawnp(&pid, "xdg-open", &actions, nullptr, argv, environ) == 0) {
    // Reaped when it has ended already; otherwise the system reaps it after this short run.
    int status = 0;
    ::waitpid(pid, &status, WNOHANG);
  }
  posix_spawn_file_actions_destroy(&actions);
}

}  // namespace quillet
