/*
 * Turns a token service's reply into a TGrant. Transport ends map straight to stopped, temporary
 * or refused. An answered reply is granted only on HTTP 200 with no error field and tokens that
 * pass the bearer and visible-character checks; otherwise its OAuth error code, then its status,
 * picks the kind. Every text from the service is cut and blanked before it is kept, while the
 * tokens are kept as given. FormRequest and RequestGrant build and post the form with the system's
 * trust anchors and the stop's descriptor.
 */
#include "app/TokenGrant.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "platform/Format.h"

namespace quillet {
namespace {

// What a service writes reaches the log as one short inert line.
constexpr std::size_t MaxServiceTextBytes = 500;

// The text is cut to 500 bytes before controls are blanked; a 600-byte text becomes its first 500
// bytes plus " ...".
std::string Inert(const std::string& text) {
  std::string line = ControlsToBlanks(text.substr(0, MaxServiceTextBytes));
  if (text.size() > MaxServiceTextBytes) line += " ...";
  return line;
}

// A missing field reads as empty, so an absent field and an empty one are treated alike.
std::string Field(const TTokenReply& reply, const char* name) {
  const auto it = reply.Fields.find(name);
  return it == reply.Fields.end() ? std::string() : it->second;
}

// A refresh token is kept on one line of the token file and sent in a form: visible characters
// only (RFC 6749 appendix A.17).
bool VisibleText(const std::string& text) {
  // An empty text passes, so an answer without a refresh token is still granted.
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7e; });
}

}  // namespace

TTokenRequest FormRequest(std::string url,
                          std::vector<std::pair<std::string, std::string>> form,
                          const TStopToken& stop) {
  TTokenRequest request;
  request.Url = std::move(url);
  request.Form = std::move(form);
  SetSystemTrust(request);
  request.StopFd = stop.WakeFd();
  return request;
}

TGrant RequestGrant(TTokenService& service, const std::string& url,
                    std::vector<std::pair<std::string, std::string>> form, const TStopToken& stop) {
  return ReadGrant(service.Post(FormRequest(url, std::move(form), stop)));
}

// Trailing '=' padding is stripped first, and at least one other character must remain. "abc=="
// passes, "==" fails, and "a=b" fails because '=' may only trail.
bool IsBearerToken(const std::string& text) {
  std::size_t end = text.size();
  while (end > 0 && text[end - 1] == '=') --end;
  if (end == 0) return false;
  return std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(end), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '.' || c == '_' || c == '~' || c == '+' || c == '/';
  });
}

TGrant ReadGrant(const TTokenReply& reply) {
  using TKind = TGrant::TKind;
  using TEnd = TTokenReply::TEnd;
  TGrant grant;
  switch (reply.End) {
    case TEnd::teStopped:
      grant.Kind = TKind::gkStopped;
      return grant;
    case TEnd::teUnreachable:
    case TEnd::teTimedOut:
      grant.Kind = TKind::gkTemporary;
      grant.Description = Inert(reply.Problem.empty() ? "no answer" : reply.Problem);
      return grant;
    case TEnd::teRefused:
      grant.Kind = TKind::gkRefused;
      grant.Description = Inert(reply.Problem);
      return grant;
    case TEnd::teAnswered:
      break;
  }
  grant.Error = Inert(Field(reply, "error"));
  grant.Description = Inert(Field(reply, "error_description"));
  const long status = reply.HttpStatus;
  if (status == 200 && grant.Error.empty()) {
    grant.AccessToken = Field(reply, "access_token");
    grant.RefreshToken = Field(reply, "refresh_token");
    const std::string type = Field(reply, "token_type");
    const std::string expires = Field(reply, "expires_in");
    // A missing token_type is accepted, and a present one must be "bearer" in any letter case. The
    // tokens are cleared so that a bad grant carries none.
    if (!IsBearerToken(grant.AccessToken) || (!type.empty() && !SameText(type, "bearer")) ||
        !VisibleText(grant.RefreshToken)) {
      grant.AccessToken.clear();
      grant.RefreshToken.clear();
      grant.Kind = TKind::gkBadToken;
      return grant;
    }
    // Some services write the number as a string; either way whole seconds above 0.
    char* end = nullptr;
    // The whole text must be a number: "3600" gives 3600, while "3600s", "0" or "-5" leave
    // ExpiresIn empty.
    const long long seconds = std::strtoll(expires.c_str(), &end, 10);
    if (!expires.empty() && end && *end == '\0' && seconds > 0) grant.ExpiresIn = seconds;
    grant.Kind = TKind::gkGranted;
    return grant;
  }
  const std::string& error = grant.Error;
  // Error codes are checked before the status, so a 400 with slow_down is gkSlowDown. Without a
  // known code, a 503 is temporary and a 401 is refused. A 200 that carries an error field also
  // ends here.
  if (error == "authorization_pending") grant.Kind = TKind::gkPending;
  else if (error == "slow_down") grant.Kind = TKind::gkSlowDown;
  else if (error == "invalid_grant") grant.Kind = TKind::gkExpired;
  else if (error == "expired_token") grant.Kind = TKind::gkCodeExpired;
  else if (error == "temporarily_unavailable" || status >= 500 || status == 429)
    grant.Kind = TKind::gkTemporary;
  else
    grant.Kind = TKind::gkRefused;
  // A reply with neither an error nor a description, such as a 404 without JSON, reads "the token
  // service answered HTTP 404".
  if (error.empty() && grant.Description.empty())
    grant.Description = Format("the token service answered HTTP %ld", status);
  return grant;
}

// gkBadToken gets fixed words because its Error and Description are usually empty. Otherwise the
// result is "error: description", either part alone, or "no answer".
std::string GrantProblem(const TGrant& grant) {
  if (grant.Kind == TGrant::TKind::gkBadToken)
    return "the token service gave an access token that is no bearer token (RFC 6750)";
  if (grant.Error.empty()) return grant.Description.empty() ? "no answer" : grant.Description;
  return grant.Description.empty() ? grant.Error : grant.Error + ": " + grant.Description;
}

}  // namespace quillet
