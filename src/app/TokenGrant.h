#pragma once
// What a token service's answer comes to (RFC 6749 section 5, RFC 8628 section 3.5): tokens, a
// reason to wait and ask again, or a refusal, with the service's words made inert. Used by the
// sign-in and by each attempt alike; it makes no request.

#include <cstdint>
#include <optional>
#include <string>

#include "app/TokenModule.h"
#include "platform/StopToken.h"

namespace quillet {

struct TGrant {
  enum class TKind {
    gkGranted,    // AccessToken (and maybe RefreshToken, ExpiresIn) hold the answer
    gkPending,    // authorization_pending: the person has not answered yet
    gkSlowDown,   // slow_down: ask less often
    gkExpired,    // invalid_grant: the sign-in (or the code) has expired or was revoked
    gkCodeExpired,  // expired_token: the device code expired before the person answered
    gkRefused,    // any other refusal, for good: Error and Description say what
    gkBadToken,   // an answer with an access token a bearer token cannot be (RFC 6750)
    gkTemporary,  // no answer, 5xx, 429 or temporarily_unavailable: try again later
    gkStopped     // the run's stop
  };
  TKind Kind = TKind::gkTemporary;
  std::string AccessToken;
  std::string RefreshToken;
  std::optional<int64_t> ExpiresIn;  // seconds; nothing when the answer gave none
  std::string Error;        // the service's error code, inert
  std::string Description;  // its error_description, inert; or why no answer came
};

// The form as a request to url, with the system's trust anchors, the usual limits and stop.
TTokenRequest FormRequest(std::string url,
                          std::vector<std::pair<std::string, std::string>> form,
                          const TStopToken& stop);

// Posts the form to a token endpoint and reads the answer (ReadGrant).
TGrant RequestGrant(TTokenService& service, const std::string& url,
                    std::vector<std::pair<std::string, std::string>> form, const TStopToken& stop);

// Reads reply. A granted answer must hold an access token of RFC 6750's b64token characters, a
// token type of "Bearer" where it names one, and a refresh token of visible characters.
TGrant ReadGrant(const TTokenReply& reply);

// Whether text is a bearer token as RFC 6750 section 2.1 writes it (b64token).
bool IsBearerToken(const std::string& text);

// One line for the log or the terminal saying what a refusal or a failed request was: the
// service's error and description ("invalid_client: AADSTS7000215: Invalid client secret."), or
// why no answer came. Never holds a token.
std::string GrantProblem(const TGrant& grant);

}  // namespace quillet
