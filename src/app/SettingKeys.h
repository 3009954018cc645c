#pragma once
// The keys of the settings file's section that the program knows, in one table. A key the
// program reads has its row here; a key without one is a setting error that names its line, so
// a misspelt key never falls back to a default unseen. Adding a key is adding its row, and its
// entry under SETTINGS in the manual page, which a test checks against this table.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quillet {

// The section of the settings file that holds the program's settings; other sections are
// left alone.
inline constexpr char SettingsSection[] = "Cfg";

// What a key's value can make the program do. A key that runs something, or that names what the
// program trusts or hands a secret to, is used only from a settings file that nobody but this
// user or root can change (platform/FileTrust.h), judged on the very bytes its value came from.
enum class TKeyPower {
  kpValue,   // a value like any other
  kpRuns,    // a command, run as this user
  kpTrusts,  // where a secret comes from or goes to (a token endpoint, say)
};

struct TSettingKeyRow {
  const char* Name;
  bool Field = false;  // one of the window's fields; these rows come first, in TSetting's order
  TKeyPower Power = TKeyPower::kpValue;
};

// The keys that only the settings file holds, named where the program reads them.
inline constexpr char TlsSettingKey[] = "Tls";
inline constexpr char AuthSettingKey[] = "Auth";
inline constexpr char PassCommandSettingKey[] = "PassCommand";

// Every key the program knows, one row each.
inline constexpr TSettingKeyRow SettingKeyTable[] = {
    {.Name = "Host", .Field = true},
    {.Name = "Port", .Field = true},
    {.Name = "User", .Field = true},
    {.Name = "Pass", .Field = true},
    {.Name = "From", .Field = true},
    {.Name = "To", .Field = true},
    {.Name = "Subj", .Field = true},
    {.Name = "Body", .Field = true},
    {.Name = TlsSettingKey},
    {.Name = AuthSettingKey},
    {.Name = PassCommandSettingKey, .Power = TKeyPower::kpRuns},
    // The token service's keys (app/OAuthSettings.h reads them): where a secret goes and what
    // comes back is trusted as a login.
    {.Name = "OAuthProvider", .Power = TKeyPower::kpTrusts},
    {.Name = "OAuthClientId", .Power = TKeyPower::kpTrusts},
    {.Name = "OAuthClientSecret", .Power = TKeyPower::kpTrusts},
    {.Name = "OAuthTenant", .Power = TKeyPower::kpTrusts},
    {.Name = "OAuthTokenUrl", .Power = TKeyPower::kpTrusts},
    {.Name = "OAuthDeviceUrl", .Power = TKeyPower::kpTrusts},
    {.Name = "OAuthAuthorizeUrl", .Power = TKeyPower::kpTrusts},
    {.Name = "OAuthScope", .Power = TKeyPower::kpTrusts},
    {.Name = "OAuthFlow", .Power = TKeyPower::kpTrusts},
};

// The row of a key, in any letter case; nullptr for a key the program does not know.
const TSettingKeyRow* FindSettingKey(std::string_view name);

// The known key nearest to name: the fewest letters to add, drop, change or swap, in any letter
// case ("Host" for "Hots"); where two are as near, the one that begins more alike, then the
// earlier row.
const char* NearestSettingKey(std::string_view name);

// One line (without "! ") for each key of the program's section in text that the table does
// not know, naming fileName, the line, the key and the nearest known key; or, for a text
// without that section (an empty one too), one line that names the section looked for.
// Empty when every key is known.
std::vector<std::string> UnknownSettingLines(std::string_view text, const std::string& fileName);

// One line (without "! ") for each key with a power (kpRuns, kpTrusts) that text sets to a
// value, when whyNotTrusted (FileTrust's verdict on the file text came from) is not empty: such a
// value is not used. Empty when nothing is refused.
std::vector<std::string> UntrustedSettingLines(std::string_view text,
                                               const std::string& whyNotTrusted);

}  // namespace quillet
