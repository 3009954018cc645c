#pragma once
// The OAuth settings of section Cfg: the keys as the file gives them, and what they come to
// once a provider's defaults are filled in and every rule is checked. What the program does with
// them (signing in, a token for each attempt) is elsewhere; this unit reads no file and makes no
// request.

#include <optional>
#include <string>
#include <vector>

#include "smtp/SmtpLogin.h"

namespace quillet {

// The keys' texts, as read whole from the settings file; empty when missing.
struct TOAuthKeys {
  std::string Provider;
  std::string ClientId;
  std::string ClientSecret;  // plain, or sealed ({sealed}...) for this user
  std::string Tenant;
  std::string TokenUrl;
  std::string DeviceUrl;
  std::string AuthorizeUrl;
  std::string Scope;
  std::string Flow;

  // The names of the keys given (not empty), in the table's order.
  std::vector<std::string> Given() const;
};

// ---- Known setting keys: the OAuth keys of section Cfg. One entry per key, with the member of
// TOAuthKeys that holds its text; the table of all known keys takes these names. ----
struct TOAuthKey {
  const char* Name;
  std::string TOAuthKeys::*Member;
};
inline constexpr TOAuthKey OAuthSettingKeys[] = {
    {"OAuthProvider", &TOAuthKeys::Provider},     {"OAuthClientId", &TOAuthKeys::ClientId},
    {"OAuthClientSecret", &TOAuthKeys::ClientSecret}, {"OAuthTenant", &TOAuthKeys::Tenant},
    {"OAuthTokenUrl", &TOAuthKeys::TokenUrl},     {"OAuthDeviceUrl", &TOAuthKeys::DeviceUrl},
    {"OAuthAuthorizeUrl", &TOAuthKeys::AuthorizeUrl}, {"OAuthScope", &TOAuthKeys::Scope},
    {"OAuthFlow", &TOAuthKeys::Flow},
};
// ---- End of the OAuth keys. ----

enum class TOAuthProvider { opByHand, opGoogle, opMicrosoft };
enum class TOAuthFlow { ofDevice, ofBrowser, ofClientCredentials };

// The OAuthFlow text of a flow ("device", "browser", "client-credentials").
const char* OAuthFlowName(TOAuthFlow flow);

// What the keys come to: every URL an https one, the flow one the provider has.
struct TOAuthSettings {
  TOAuthProvider Provider = TOAuthProvider::opByHand;
  TOAuthFlow Flow = TOAuthFlow::ofDevice;
  std::string ClientId;
  std::string ClientSecret;  // opened; empty for a public client
  std::string TokenUrl;
  std::string DeviceUrl;     // for ofDevice
  std::string AuthorizeUrl;  // for ofBrowser
  std::string Scope;         // blank-separated; may be empty for endpoints given by hand
};

// The OAuth settings of the keys, or nothing when no OAuth key is given. mechanism and
// passCommand are the login's other settings. Throws ESendSettingError (app/SendSettings.h),
// naming the keys, when: OAuth keys come with a mechanism other than XOAUTH2 or OAUTHBEARER, or
// with a PassCommand; OAuthProvider, OAuthFlow or OAuthTenant is no known or possible value;
// OAuthClientId is empty; a URL given or needed is missing or not https; the provider does not
// have the flow (Google: no device flow for mail, no client credentials); client credentials
// come without a secret; a sealed secret cannot be opened by this user; a value holds a control
// character.
std::optional<TOAuthSettings> ResolveOAuthSettings(const TOAuthKeys& keys,
                                                   TLoginMechanism mechanism,
                                                   const std::string& passCommand);

// "Setting K" or "Settings K1, K2 and K3", for a line that names keys.
std::string SettingsNamed(const std::vector<std::string>& keys);

// Whether text is an https URL a request can go to as it stands: "https://" in any letter case,
// a host, and no blank, control character, user information or fragment.
bool IsHttpsUrl(const std::string& text);

}  // namespace quillet
