// The OAuth keys: a provider's endpoints and scope, the flow it has, every URL https, and each
// setting that cannot work refused before anything is sent, naming its keys; the settings file
// trusted as for PassCommand.

#include "app/OAuthSettings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "ScopedEnvironment.h"
#include "TempFolder.h"
#include "app/SendSettings.h"
#include "app/SettingKeys.h"
#include "platform/PasswordProtection.h"

namespace quillet {
namespace {

// "Key=value" pairs into keys.
TOAuthKeys Keys(std::initializer_list<std::pair<const char*, const char*>> given) {
  // Keys starts from a default TOAuthKeys, so every key a case does not name keeps that default.
  TOAuthKeys keys;
  // Each given name is looked up in the table OAuthSettingKeys. A name the table lacks sets
  // nothing. A name given twice is assigned twice, so its last value stands.
  for (const auto& [name, value] : given)
    for (const TOAuthKey& key : OAuthSettingKeys)
      if (std::string(key.Name) == name) keys.*key.Member = value;
  return keys;
}

// Returns the message of the ESendSettingError that ResolveOAuthSettings throws, or "" when the
// settings are accepted. The defaults (XOAUTH2, no PassCommand) let a case give only what differs.
// An exception of another type is not caught and fails the test.
std::string Refusal(const TOAuthKeys& keys, TLoginMechanism mechanism = TLoginMechanism::lmXOAuth2,
                    const std::string& passCommand = "") {
  try {
    // The resolved value is dropped: only whether the call throws matters here.
    ResolveOAuthSettings(keys, mechanism, passCommand);
    // An accepted setting gives "", so a case expecting a refusal shows "" against its message on
    // failure.
    return "";
  } catch (const ESendSettingError& e) {
    return e.what();
  }
}

TEST(OAuthSettings, NoKeyMeansNoOAuth) {
  // With no OAuth key set, resolving gives an empty optional even when the mechanism is XOAUTH2.
  EXPECT_FALSE(ResolveOAuthSettings({}, TLoginMechanism::lmXOAuth2, ""));
  // A PassCommand with lmAny and no OAuth key is not refused either: it also yields an empty
  // optional.
  EXPECT_FALSE(ResolveOAuthSettings({}, TLoginMechanism::lmAny, "pass-cmd"));
}

TEST(OAuthSettings, AProviderFillsInItsEndpointsScopeAndFlow) {
  // Each row gives the keys and the flow, endpoints and scope expected after resolving. An empty
  // string means the resolved value is empty, as with google's device URL.
  const struct {
    TOAuthKeys keys;
    TOAuthFlow flow;
    const char* token;
    const char* device;
    const char* authorize;
    const char* scope;
  } cases[] = {
      {Keys({{"OAuthProvider", "google"}, {"OAuthClientId", "id"}}), TOAuthFlow::ofBrowser,
       "https://oauth2.googleapis.com/token", "", "https://accounts.google.com/o/oauth2/v2/auth",
       "https://mail.google.com/"},
      {Keys({{"OAuthProvider", "Microsoft"}, {"OAuthClientId", "id"}}), TOAuthFlow::ofDevice,
       "https://login.microsoftonline.com/organizations/oauth2/v2.0/token",
       "https://login.microsoftonline.com/organizations/oauth2/v2.0/devicecode",
       "https://login.microsoftonline.com/organizations/oauth2/v2.0/authorize",
       "https://outlook.office.com/SMTP.Send offline_access"},
      {Keys({{"OAuthProvider", "microsoft"}, {"OAuthClientId", "id"}, {"OAuthTenant", "contoso.example"},
             {"OAuthFlow", "client-credentials"}, {"OAuthClientSecret", "s3"}}),
       TOAuthFlow::ofClientCredentials,
       "https://login.microsoftonline.com/contoso.example/oauth2/v2.0/token",
       "https://login.microsoftonline.com/contoso.example/oauth2/v2.0/devicecode",
       "https://login.microsoftonline.com/contoso.example/oauth2/v2.0/authorize",
       "https://outlook.office365.com/.default"},
      // A key given by hand overrides the provider's.
      {Keys({{"OAuthProvider", "microsoft"}, {"OAuthClientId", "id"},
             {"OAuthTokenUrl", "https://proxy.test/token"}, {"OAuthScope", "a b"}}),
       TOAuthFlow::ofDevice, "https://proxy.test/token",
       "https://login.microsoftonline.com/organizations/oauth2/v2.0/devicecode",
       "https://login.microsoftonline.com/organizations/oauth2/v2.0/authorize", "a b"},
      // By hand, the endpoints given decide the flow.
      {Keys({{"OAuthClientId", "id"}, {"OAuthTokenUrl", "https://t.test/token"},
             {"OAuthAuthorizeUrl", "HTTPS://t.test/auth?tenant=x"}}),
       TOAuthFlow::ofBrowser, "https://t.test/token", "", "HTTPS://t.test/auth?tenant=x", ""},
      {Keys({{"OAuthClientId", "id"}, {"OAuthTokenUrl", "https://t.test/token"},
             {"OAuthDeviceUrl", "https://t.test/device"}, {"OAuthAuthorizeUrl", "https://t.test/a"}}),
       TOAuthFlow::ofDevice, "https://t.test/token", "https://t.test/device", "https://t.test/a", ""},
  };
  // All cases resolve with OAUTHBEARER, so they show that this mechanism is accepted as well as
  // XOAUTH2.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token);
    const std::optional<TOAuthSettings> s =
        ResolveOAuthSettings(c.keys, TLoginMechanism::lmOAuthBearer, "");
    // ASSERT inside the loop returns from the whole test, so the cases after a failed one are not
    // checked.
    ASSERT_TRUE(s);
    EXPECT_EQ(s->Flow, c.flow);
    EXPECT_EQ(s->TokenUrl, c.token);
    EXPECT_EQ(s->DeviceUrl, c.device);
    EXPECT_EQ(s->AuthorizeUrl, c.authorize);
    EXPECT_EQ(s->Scope, c.scope);
    // Every case gives the client ID "id", and it comes through unchanged.
    EXPECT_EQ(s->ClientId, "id");
  }
}

TEST(OAuthSettings, SettingsThatCannotWorkAreRefusedNamingTheirKeys) {
  // The google cases carry a client secret, so client-credentials is refused for google's own
  // reason and not for a missing secret.
  const auto google = [](const char* flow) {
    return Keys({{"OAuthProvider", "google"}, {"OAuthClientId", "id"}, {"OAuthFlow", flow},
                 {"OAuthClientSecret", "s"}});
  };
  // Each row holds the keys, the login mechanism, the PassCommand and the exact message expected,
  // so a reworded message fails here.
  const struct {
    TOAuthKeys keys;
    TLoginMechanism mechanism;
    const char* passCommand;
    const char* refusal;
  } cases[] = {
      {Keys({{"OAuthProvider", "google"}, {"OAuthClientId", "id"}}), TLoginMechanism::lmAny, "",
       "Settings OAuthProvider and OAuthClientId need Auth=xoauth2 or Auth=oauthbearer."},
      {Keys({{"OAuthClientId", "id"}}), TLoginMechanism::lmPlain, "",
       "Setting OAuthClientId needs Auth=xoauth2 or Auth=oauthbearer."},
      {Keys({{"OAuthProvider", "microsoft"}, {"OAuthClientId", "id"}}),
       TLoginMechanism::lmXOAuth2, "echo token",
       "Setting PassCommand cannot be used with OAuthProvider and OAuthClientId: the token comes "
       "from the one or the other."},
      {Keys({{"OAuthProvider", "yahoo"}, {"OAuthClientId", "id"}}), TLoginMechanism::lmXOAuth2, "",
       "Setting OAuthProvider=\"yahoo\" is not google, microsoft or empty."},
      {Keys({{"OAuthProvider", "microsoft"}}), TLoginMechanism::lmXOAuth2, "",
       "Setting OAuthClientId is empty: the OAuth settings need the client ID of the app "
       "registration."},
      {Keys({{"OAuthProvider", "microsoft"}, {"OAuthClientId", "id"}, {"OAuthTenant", "a/../b"}}),
       TLoginMechanism::lmXOAuth2, "",
       "Setting OAuthTenant=\"a/../b\" is not a tenant ID or domain (letters, digits, '-', '.', '_')."},
      {Keys({{"OAuthProvider", "microsoft"}, {"OAuthClientId", "id"}, {"OAuthFlow", "implicit"}}),
       TLoginMechanism::lmXOAuth2, "",
       "Setting OAuthFlow=\"implicit\" is not device, browser, client-credentials or empty."},
      {google("device"), TLoginMechanism::lmXOAuth2, "",
       "Setting OAuthFlow=device: google has no device sign-in for mail; use OAuthFlow=browser."},
      {google("client-credentials"), TLoginMechanism::lmXOAuth2, "",
       "Setting OAuthFlow=client-credentials: google gives SMTP no client-credentials grant; use "
       "OAuthFlow=browser."},
      {Keys({{"OAuthProvider", "microsoft"}, {"OAuthClientId", "id"},
             {"OAuthFlow", "client-credentials"}}),
       TLoginMechanism::lmXOAuth2, "", "Setting OAuthFlow=client-credentials needs OAuthClientSecret."},
      {Keys({{"OAuthProvider", "microsoft"}, {"OAuthClientId", "id"},
             {"OAuthTokenUrl", "http://login.test/token"}}),
       TLoginMechanism::lmXOAuth2, "",
       "Setting OAuthTokenUrl=\"http://login.test/token\" is not an https URL; the token service "
       "is reached over https only."},
      {Keys({{"OAuthClientId", "id"}, {"OAuthTokenUrl", "https://t.test/token"},
             {"OAuthDeviceUrl", "https://user:pw@t.test/device"}}),
       TLoginMechanism::lmXOAuth2, "",
       "Setting OAuthDeviceUrl=\"https://user:pw@t.test/device\" is not an https URL; the token "
       "service is reached over https only."},
      {Keys({{"OAuthClientId", "id"}, {"OAuthTokenUrl", "https://t.test/token"},
             {"OAuthAuthorizeUrl", "ftp://t.test/auth"}}),
       TLoginMechanism::lmXOAuth2, "",
       "Setting OAuthAuthorizeUrl=\"ftp://t.test/auth\" is not an https URL; the token service "
       "is reached over https only."},
      {Keys({{"OAuthClientId", "id"}, {"OAuthDeviceUrl", "https://t.test/device"}}),
       TLoginMechanism::lmXOAuth2, "",
       "Setting OAuthTokenUrl is empty: without OAuthProvider, give the token endpoint."},
      {Keys({{"OAuthClientId", "id"}, {"OAuthTokenUrl", "https://t.test/token"}}),
       TLoginMechanism::lmXOAuth2, "",
       "Settings OAuthDeviceUrl and OAuthAuthorizeUrl are empty: without OAuthProvider, give the "
       "endpoint of the sign-in, or OAuthFlow=client-credentials."},
      {Keys({{"OAuthClientId", "id"}, {"OAuthTokenUrl", "https://t.test/token"},
             {"OAuthFlow", "device"}, {"OAuthAuthorizeUrl", "https://t.test/a"}}),
       TLoginMechanism::lmXOAuth2, "",
       "Setting OAuthDeviceUrl is empty: OAuthFlow=device needs the device authorization endpoint."},
      {Keys({{"OAuthProvider", "google"}, {"OAuthClientId", "id\x01"}}), TLoginMechanism::lmXOAuth2,
       "", "Setting OAuthClientId holds a control character."},
      {Keys({{"OAuthProvider", "google"}, {"OAuthClientId", "id"},
             {"OAuthClientSecret", "{sealed}AAAA"}}),
       TLoginMechanism::lmXOAuth2, "",
       "Setting OAuthClientSecret cannot be read by this user: the stored value is damaged; seal "
       "it again with quillet --seal."},
  };
  // EXPECT, not ASSERT, so every case is checked even after one fails.
  for (const auto& c : cases) {
    // The trace carries the expected message, which tells the cases apart.
    SCOPED_TRACE(c.refusal);
    EXPECT_EQ(Refusal(c.keys, c.mechanism, c.passCommand), c.refusal);
  }
}

TEST(OAuthSettings, ASealedSecretIsOpenedForThisUser) {
  test::TTempFolder folder;
  // TEnvironment sets XDG_DATA_HOME to the test's own folder for this scope. Sealing and opening
  // then both run under that same setting.
  const test::TEnvironment data("XDG_DATA_HOME", folder.Path().c_str());
  TOAuthKeys keys = Keys({{"OAuthProvider", "microsoft"}, {"OAuthClientId", "id"},
                          {"OAuthFlow", "client-credentials"}});
  // The secret is sealed with ProtectPassword and opened again by ResolveOAuthSettings. A value
  // that cannot be opened, like "{sealed}AAAA" above, is refused as damaged instead.
  keys.ClientSecret = ProtectPassword("app-secret-1");
  const std::optional<TOAuthSettings> s = ResolveOAuthSettings(keys, TLoginMechanism::lmXOAuth2, "");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->ClientSecret, "app-secret-1");
}

// OAuth keys say where a secret and the sign-in go: a file others can change must not say it.
// Every key the reader knows is a row of the table of keys that trusts what it names.
TEST(OAuthSettings, ASettingsFileOthersCanChangeIsNotUsedForOAuth) {
  // Each OAuth key must have a row in the setting-key table marked kpTrusts. A key added to
  // OAuthSettingKeys without that row fails here.
  for (const TOAuthKey& key : OAuthSettingKeys) {
    const TSettingKeyRow* row = FindSettingKey(key.Name);
    // ASSERT stops the test before a null row is used on the next line.
    ASSERT_NE(row, nullptr) << key.Name;
    EXPECT_EQ(row->Power, TKeyPower::kpTrusts) << key.Name;
  }
  // CRLF line endings are used here. Host is not an OAuth key, so it must yield no line of its
  // own.
  const std::string text = "[Cfg]\r\nHost=mx.test\r\nOAuthProvider=microsoft\r\nOAuthClientId=id\r\n";
  const std::string why = "/x/quillet.Ini can be written by its group";
  const std::string tail = ": " + why +
                           "; the settings file and its folder must be writable by their owner only "
                           "(chmod go-w).";
  // The untrusted file gives one line per OAuth key it sets, in file order. Each line names the
  // key and repeats the reason given.
  EXPECT_EQ(UntrustedSettingLines(text, why),
            (std::vector<std::string>{"Setting OAuthProvider is not used" + tail,
                                      "Setting OAuthClientId is not used" + tail}));
  // An empty reason means the file is not held untrusted, so nothing is reported.
  EXPECT_TRUE(UntrustedSettingLines(text, "").empty());
}

}  // namespace
}  // namespace quillet
