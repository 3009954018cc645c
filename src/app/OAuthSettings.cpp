/*
 * Turns the raw OAuth keys into checked settings. ResolveOAuthSettings refuses a bad combination
 * by throwing ESendSettingError, then picks provider and flow, checks each URL given, fills a
 * provider's endpoints and scope, lets the given keys replace those, checks what the chosen flow
 * needs, and opens the client secret. SettingsNamed and IsHttpsUrl are also offered for others'
 * messages and URL checks.
 */
#include "app/OAuthSettings.h"

#include <algorithm>
#include <utility>

#include "app/SendSettings.h"
#include "platform/Format.h"
#include "platform/PasswordProtection.h"

namespace quillet {
namespace {

// The endpoints and scopes a provider fills in.
constexpr char GoogleAuthorizeUrl[] = "https://accounts.google.com/o/oauth2/v2/auth";
constexpr char GoogleTokenUrl[] = "https://oauth2.googleapis.com/token";
constexpr char GoogleScope[] = "https://mail.google.com/";
constexpr char MicrosoftBase[] = "https://login.microsoftonline.com/";
constexpr char MicrosoftScope[] = "https://outlook.office.com/SMTP.Send offline_access";
constexpr char MicrosoftAppScope[] = "https://outlook.office365.com/.default";
constexpr char DefaultTenant[] = "organizations";

[[noreturn]] void Refuse(const std::string& text) { throw ESendSettingError(text); }

// Joins names as "A", "A and B" or "A, B and C": the last one takes " and ", earlier ones ", "; no
// names give an empty text.
std::string KeyList(const std::vector<std::string>& keys) {
  std::string list;
  for (size_t i = 0; i < keys.size(); ++i)
    list += (i == 0 ? "" : i + 1 == keys.size() ? " and " : ", ") + keys[i];
  return list;
}

bool HasControlByte(const std::string& text) {
  return std::any_of(text.begin(), text.end(), IsControlByte);
}

// A tenant is a GUID or a domain name: it becomes a path segment of the provider's URLs.
bool ValidTenant(const std::string& text) {
  // Only ASCII letters, digits, '-', '.' and '_' pass, so no '/', '?' or '%' can alter the URLs
  // the tenant is put into; an empty text fails.
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '.' || c == '_';
  });
}

void CheckUrl(const char* key, const std::string& url) {
  if (!IsHttpsUrl(url))
    Refuse("Setting " + std::string(key) + "=\"" + ControlsToBlanks(url) +
           "\" is not an https URL; the token service is reached over https only.");
}

}  // namespace

std::string SettingsNamed(const std::vector<std::string>& keys) {
  return (keys.size() == 1 ? "Setting " : "Settings ") + KeyList(keys);
}

// Member pointers read each key's text in the table's order, so messages name keys in that order.
std::vector<std::string> TOAuthKeys::Given() const {
  std::vector<std::string> given;
  for (const TOAuthKey& key : OAuthSettingKeys)
    if (!(this->*key.Member).empty()) given.push_back(key.Name);
  return given;
}

const char* OAuthFlowName(TOAuthFlow flow) {
  switch (flow) {
    case TOAuthFlow::ofDevice: return "device";
    case TOAuthFlow::ofBrowser: return "browser";
    case TOAuthFlow::ofClientCredentials: return "client-credentials";
  }
  // Reached only with a value outside the enum.
  return "device";
}

bool IsHttpsUrl(const std::string& text) {
  constexpr std::string_view scheme = "https://";
  if (text.size() <= scheme.size() || !SameText(text.substr(0, scheme.size()), std::string(scheme)))
    return false;
  if (std::any_of(text.begin(), text.end(), [](char c) { return IsControlByte(c) || c == ' '; }))
    return false;
  if (text.find('#') != std::string::npos) return false;
  const std::string rest = text.substr(scheme.size());
  const std::string authority = rest.substr(0, rest.find_first_of("/?"));
  // A host, and no user information that would go to it.
  return !authority.empty() && authority[0] != ':' && authority.find('@') == std::string::npos;
}

std::optional<TOAuthSettings> ResolveOAuthSettings(const TOAuthKeys& keys,
                                                   TLoginMechanism mechanism,
                                                   const std::string& passCommand) {
  const std::vector<std::string> given = keys.Given();
  // No OAuth key at all is no error: the login then uses no OAuth.
  if (given.empty()) return std::nullopt;
  if (!UsesToken(mechanism))
    Refuse(SettingsNamed(given) + (given.size() == 1 ? " needs" : " need") +
           " Auth=xoauth2 or Auth=oauthbearer.");
  if (!passCommand.empty())
    Refuse("Setting PassCommand cannot be used with " + KeyList(given) +
           ": the token comes from the one or the other.");
  // Control characters are refused before any key text is quoted, so the refusals below may put
  // texts such as keys.Provider into a message.
  for (const TOAuthKey& key : OAuthSettingKeys)
    if (HasControlByte(keys.*key.Member))
      Refuse("Setting " + std::string(key.Name) + " holds a control character.");

  TOAuthSettings s;
  if (keys.Provider.empty())
    s.Provider = TOAuthProvider::opByHand;
  else if (SameText(keys.Provider, "google"))
    s.Provider = TOAuthProvider::opGoogle;
  else if (SameText(keys.Provider, "microsoft"))
    s.Provider = TOAuthProvider::opMicrosoft;
  else
    Refuse("Setting OAuthProvider=\"" + keys.Provider + "\" is not google, microsoft or empty.");

  s.ClientId = keys.ClientId;
  if (s.ClientId.empty())
    Refuse("Setting OAuthClientId is empty: the OAuth settings need the client ID of the app "
           "registration.");
  // An empty tenant takes the default; the message quotes keys.Tenant, the text as given.
  const std::string tenant = keys.Tenant.empty() ? DefaultTenant : keys.Tenant;
  if (!ValidTenant(tenant))
    Refuse("Setting OAuthTenant=\"" + keys.Tenant +
           "\" is not a tenant ID or domain (letters, digits, '-', '.', '_').");

  // flowGiven tells an empty OAuthFlow from a named one, since s.Flow starts as ofDevice and each
  // provider picks its own default.
  bool flowGiven = true;
  if (keys.Flow.empty())
    flowGiven = false;
  else if (SameText(keys.Flow, "device"))
    s.Flow = TOAuthFlow::ofDevice;
  else if (SameText(keys.Flow, "browser"))
    s.Flow = TOAuthFlow::ofBrowser;
  else if (SameText(keys.Flow, "client-credentials"))
    s.Flow = TOAuthFlow::ofClientCredentials;
  else
    Refuse("Setting OAuthFlow=\"" + keys.Flow +
           "\" is not device, browser, client-credentials or empty.");

  // The given URLs, each checked as it stands, before a provider's fill the rest.
  for (const TOAuthKey& key : OAuthSettingKeys) {
    const std::string name = key.Name;
    // Each key whose name ends in "Url" is checked: OAuthTokenUrl, OAuthDeviceUrl and
    // OAuthAuthorizeUrl; the provider's own URLs are constants and not checked here.
    if (name.ends_with("Url") && !(keys.*key.Member).empty()) CheckUrl(key.Name, keys.*key.Member);
  }
  switch (s.Provider) {
    case TOAuthProvider::opGoogle:
      // Google has no device flow for the mail scope and no client-credentials grant for SMTP.
      if (!flowGiven) s.Flow = TOAuthFlow::ofBrowser;
      // A flow the provider lacks is refused when named; only an unnamed flow is set to browser.
      if (s.Flow == TOAuthFlow::ofDevice)
        Refuse("Setting OAuthFlow=device: google has no device sign-in for mail; use "
               "OAuthFlow=browser.");
      if (s.Flow == TOAuthFlow::ofClientCredentials)
        Refuse("Setting OAuthFlow=client-credentials: google gives SMTP no client-credentials "
               "grant; use OAuthFlow=browser.");
      s.AuthorizeUrl = GoogleAuthorizeUrl;
      s.TokenUrl = GoogleTokenUrl;
      s.Scope = GoogleScope;
      break;
    case TOAuthProvider::opMicrosoft: {
      // The checked tenant becomes a path segment: with no OAuthTenant the base is MicrosoftBase +
      // "organizations/oauth2/v2.0/". All three URLs are set whatever the flow, and an unnamed
      // flow stays ofDevice.
      const std::string base = MicrosoftBase + tenant + "/oauth2/v2.0/";
      s.DeviceUrl = base + "devicecode";
      s.TokenUrl = base + "token";
      s.AuthorizeUrl = base + "authorize";
      // Client credentials take the application scope, the other flows the delegated one.
      s.Scope = s.Flow == TOAuthFlow::ofClientCredentials ? MicrosoftAppScope : MicrosoftScope;
      break;
    }
    case TOAuthProvider::opByHand:
      // By hand with no flow named, a device URL picks device, else an authorize URL picks
      // browser; client credentials must be named.
      if (!flowGiven) {
        if (!keys.DeviceUrl.empty())
          s.Flow = TOAuthFlow::ofDevice;
        else if (!keys.AuthorizeUrl.empty())
          s.Flow = TOAuthFlow::ofBrowser;
        else
          Refuse("Settings OAuthDeviceUrl and OAuthAuthorizeUrl are empty: without "
                 "OAuthProvider, give the endpoint of the sign-in, or OAuthFlow=client-credentials.");
      }
      break;
  }
  // Given keys replace the provider's values one by one, after the provider's switch.
  if (!keys.TokenUrl.empty()) s.TokenUrl = keys.TokenUrl;
  if (!keys.DeviceUrl.empty()) s.DeviceUrl = keys.DeviceUrl;
  if (!keys.AuthorizeUrl.empty()) s.AuthorizeUrl = keys.AuthorizeUrl;
  if (!keys.Scope.empty()) s.Scope = keys.Scope;

  // Each provider sets a token URL, so only a by-hand setup without OAuthTokenUrl ends here.
  if (s.TokenUrl.empty())
    Refuse("Setting OAuthTokenUrl is empty: without OAuthProvider, give the token endpoint.");
  if (s.Flow == TOAuthFlow::ofDevice && s.DeviceUrl.empty())
    Refuse("Setting OAuthDeviceUrl is empty: OAuthFlow=device needs the device authorization "
           "endpoint.");
  if (s.Flow == TOAuthFlow::ofBrowser && s.AuthorizeUrl.empty())
    Refuse("Setting OAuthAuthorizeUrl is empty: OAuthFlow=browser needs the authorization "
           "endpoint.");

  if (!keys.ClientSecret.empty()) {
    // Never the sealed text in place of a secret that cannot be opened.
    const TStoredPassword secret = OpenStoredPassword(keys.ClientSecret);
    if (!secret.Usable)
      Refuse("Setting OAuthClientSecret cannot be read by this user: " + secret.Problem +
             "; seal it again with quillet --seal.");
    if (HasControlByte(secret.Password))
      Refuse("Setting OAuthClientSecret holds a control character.");
    s.ClientSecret = secret.Password;
  }
  // A secret given to the other flows is kept too and sent as client_secret; only client
  // credentials requires one.
  if (s.Flow == TOAuthFlow::ofClientCredentials && s.ClientSecret.empty())
    Refuse("Setting OAuthFlow=client-credentials needs OAuthClientSecret.");
  return s;
}

}  // namespace quillet
