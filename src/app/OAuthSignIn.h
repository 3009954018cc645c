#pragma once
// quillet --sign-in: gets the first tokens of a settings file from its token service, by the
// flow the settings name (device authorization, RFC 8628; the browser with PKCE, RFC 7636 and
// RFC 8252; client credentials, RFC 6749 section 4.4), and keeps them in the store. What it
// prints is inert text; no token, code, verifier or secret ever reaches a stream or a command
// line.

#include <functional>
#include <iosfwd>
#include <string>

#include "app/AttemptToken.h"
#include "app/OAuthSettings.h"
#include "app/Outcome.h"
#include "app/TokenModule.h"
#include "app/TokenStore.h"
#include "platform/StopToken.h"

namespace quillet {

// The device flow polls at least this often and at most this seldom, and waits at most this long.
constexpr int MinDevicePollSecs = 1;
constexpr int MaxDevicePollSecs = 60;
constexpr int MaxDeviceWaitSecs = 30 * 60;
// The browser flow's wait and exchange, in all.
constexpr int BrowserSignInMs = 5 * 60 * 1000;

struct TSignIn {
  const TOAuthSettings& Settings;
  std::string User;  // whom the tokens are for, as the settings name them
  const TTokenStore& Store;
  TTokenService& Service;
  TStopToken Stop;
  std::ostream& Out;     // what the person is to do, and the outcome
  std::ostream& Errors;  // what went wrong, and notes on pasted addresses
  int InputFd = -1;      // pasted addresses for the browser flow; -1: none
  // Opens a URL in the person's browser (the browser flow, where a display is present); empty:
  // the URL is only printed.
  std::function<void(const std::string& url)> OpenUrl;
  std::function<void(const std::string& text)> Log;  // lines for the activity log; may be empty
  TUnixClock Now;  // empty: the system's
};

// Runs the sign-in. Returns esDelivered (signed in, the tokens kept), esNoPermission (refused:
// access_denied, invalid_client, an expired code, ...), esTempFail (the token service cannot be
// reached, or the stop was asked) or esConfig (the tokens cannot be kept, or an answer no
// service may give).
TExitStatus SignIn(const TSignIn& signIn);

// Opens url with xdg-open, run without a shell, when it is an https URL; does not wait for it.
void OpenInBrowser(const std::string& url);

}  // namespace quillet
