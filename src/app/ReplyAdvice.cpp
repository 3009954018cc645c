#include "app/ReplyAdvice.h"

#include <algorithm>
#include <cctype>

namespace quillet {
namespace {

struct TAdviceRow {
  int32_t Code;
  const char* Status;        // the enhanced status code the reply must start with
  const char* Fragment;      // a piece of its text, in any letter case
  bool OnlyWithoutUser;      // only where the settings name no User
  const char* Advice;
};

// Texts as the providers send them. A row asks for code, status and fragment together, so a
// generic code ("535 5.7.8" is every server's wrong password) gets advice only in the provider's
// own words.
constexpr TAdviceRow AdviceRows[] = {
    {535, "5.7.139", "Authentication unsuccessful", false,
     "SMTP AUTH is switched off for this tenant or mailbox in Microsoft 365 (turn on "
     "\"Authenticated SMTP\" for the mailbox), or basic authentication is: use "
     "OAuthProvider=microsoft."},
    {550, "5.7.30", "Basic authentication is not supported", false,
     "Microsoft 365 takes no password for sending here: use OAuth (OAuthProvider=microsoft)."},
    {554, "5.2.252", "SendAsDenied", false,
     "this login may not send as this From: grant it \"Send As\" for that address, or set From "
     "to the login's own address."},
    {554, "5.2.0", "SendAsDeniedException", false,
     "this login may not send as this From: grant it \"Send As\" for that address, or set From "
     "to the login's own address."},
    {550, "5.7.515", "doesn't meet the required authentication level", false,
     "the From domain needs SPF, DKIM and DMARC records that Outlook.com accepts."},
    {534, "5.7.9", "Application-specific password required", false,
     "use an app password, or OAuth (OAuthProvider=google)."},
    {535, "5.7.8", "Username and Password not accepted", false,
     "the password is wrong, or an app password or OAuth (OAuthProvider=google) is needed."},
    {530, "5.7.0", "Must issue a STARTTLS command first", false,
     "this server takes mail only over TLS: set Tls to auto or required."},
    {530, "5.7.0", "Authentication Required", true,
     "this server needs a login: set User, and a password or OAuth."},
    {530, "5.7.57", "Client not authenticated", true,
     "this server needs a login: set User, and a password or OAuth."},
};

bool ContainsCaseBlind(std::string_view text, std::string_view fragment) {
  const auto lower = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
  return std::search(text.begin(), text.end(), fragment.begin(), fragment.end(),
                     [&](char a, char b) { return lower(a) == lower(b); }) != text.end();
}

// The enhanced status code at the start of the text ("5.7.139"), or "" without one.
std::string_view EnhancedStatus(std::string_view text) {
  std::size_t end = 0;
  int parts = 0;
  while (parts < 3) {
    const std::size_t start = end;
    while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
    if (end == start || end - start > 3) return {};
    if (++parts < 3) {
      if (end >= text.size() || text[end] != '.') return {};
      ++end;
    }
  }
  if (end < text.size() && text[end] != ' ' && text[end] != '\t' && text[end] != '\r' &&
      text[end] != '\n')
    return {};
  return text.substr(0, end);
}

}  // namespace

std::string AdviceLine(int32_t code, std::string_view text, const TAdviceContext& context) {
  const std::string_view status = EnhancedStatus(text);
  for (const TAdviceRow& row : AdviceRows) {
    if (row.Code != code || status != row.Status) continue;
    if (row.OnlyWithoutUser && context.UserGiven) continue;
    if (!ContainsCaseBlind(text, row.Fragment)) continue;
    return std::string("Advice : ") + row.Advice;
  }
  return {};
}

}  // namespace quillet
