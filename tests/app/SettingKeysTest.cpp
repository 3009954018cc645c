// The table of known keys: a key the program does not know is named with its line and the
// nearest known key, a file without the program's section says which one it needs, and a key
// that runs something is refused from a file others could change.

#include "app/SettingKeys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/QuilletForm.h"

namespace quillet {
namespace {

using Lines = std::vector<std::string>;

// The texts are passed in directly, and this path is only what the expected lines name them by.
const std::string File = "/etc/quillet.Ini";

// Each TSetting's key is found and marks a form field. Lookup ignores case but not spaces, so
// "Host " is not found, and "Password" is no key though "Pass" is.
TEST(SettingKeys, TheFieldsAreTheFirstRowsAndEveryKeyIsFoundInAnyCase) {
  for (TSetting setting : AllSettings) {
    const TSettingKeyRow* row = FindSettingKey(SettingKey(setting));
    ASSERT_NE(row, nullptr) << SettingKey(setting);
    EXPECT_TRUE(row->Field);
  }
  EXPECT_EQ(SettingKey(TSetting::Subj), "Subj");
  for (const char* key : {"passcommand", "TLS", "aUTH", "host"})
    EXPECT_NE(FindSettingKey(key), nullptr) << key;
  for (const char* key : {"Hots", "Password", "", "Host "})
    EXPECT_EQ(FindSettingKey(key), nullptr) << key;
  // PassCommand is the one key here whose value is run; Pass is only a value.
  EXPECT_EQ(FindSettingKey("PassCommand")->Power, TKeyPower::kpRuns);
  EXPECT_EQ(FindSettingKey("Pass")->Power, TKeyPower::kpValue);
}

// The nearest key is found in any case and also for longer or prefixed names, such as Hostname and
// SmtpHost giving Host.
TEST(SettingKeys, TheNearestKnownKey) {
  const struct {
    const char* key;
    const char* nearest;
  } cases[] = {
      {"Hots", "Host"},         {"hots", "Host"},         {"Prot", "Port"},
      {"Password", "Pass"},     {"Pasword", "Pass"},      {"PassComand", "PassCommand"},
      {"Subject", "Subj"},      {"TLS_Mode", "Tls"},      {"Usr", "User"},
      {"Hostname", "Host"},     {"SmtpHost", "Host"},     {"auht", "Auth"},
  };
  for (const auto& c : cases) EXPECT_STREQ(NearestSettingKey(c.key), c.nearest) << c.key;
}

// Only the program's own section [Cfg] is checked, matched in any case, and each unknown key gets
// its own line. Lines are counted from one, with blank and comment lines included: in "one line
// for each", Hots gets a line at 4 and again at 8, the commented ;Hots at 5 gets none, and the
// indented Prot at 7 is trimmed before lookup.
TEST(SettingKeys, UnknownKeysOfTheProgramsSectionAreNamedWithTheirLines) {
  // One line for any text with no [Cfg] at all, whether empty, commented, misnamed or holding keys
  // outside any section.
  const std::string noSection =
      File + " has no section [Cfg], where the program reads its settings.";
  const struct {
    const char* name;
    std::string text;
    Lines lines;
  } cases[] = {
      {"every key known, in any case", "[Cfg]\r\nhost=h\r\nPORT=25\r\nPassCommand=x\r\n", {}},
      {"a misspelt key", "[Cfg]\r\nHots=h\r\nPort=25\r\n",
       {File + ":2: unknown key \"Hots\" in section [Cfg]; did you mean Host?"}},
      {"one line for each",
       "; settings\n\n[cfg]\nHots = h\n;Hots=comment\nTo=a@x\n  Prot=25\nHots=again\n",
       {File + ":4: unknown key \"Hots\" in section [Cfg]; did you mean Host?",
        File + ":7: unknown key \"Prot\" in section [Cfg]; did you mean Port?",
        File + ":8: unknown key \"Hots\" in section [Cfg]; did you mean Host?"}},
      {"other sections are left alone",
       "[Other]\nHots=x\n[Cfg]\nHost=h\n[More]\nAnything=1\n", {}},
      {"a line after a byte-order mark", "\xEF\xBB\xBF[Cfg]\r\nTsl=on\r\n",
       {File + ":2: unknown key \"Tsl\" in section [Cfg]; did you mean Tls?"}},
      {"a control byte in a key stays inert", "[Cfg]\nHo\x1bst=h\n",
       {File + ":2: unknown key \"Ho st\" in section [Cfg]; did you mean Host?"}},
      {"a long key is shown cut", "[Cfg]\nHost" + std::string(5000, 'x') + "=h\n",
       {File + ":2: unknown key \"Host" + std::string(60, 'x') +
        "...\" in section [Cfg]; did you mean Host?"}},
      {"a misspelt section", "[Config]\nHost=h\n", {noSection}},
      {"keys before any section", "Host=h\nPort=25\n", {noSection}},
      {"an empty file", "", {noSection}},
      {"blank lines and comments only", "\r\n; [Cfg]\r\n", {noSection}},
  };
  // A byte-order mark is skipped without moving the count, a control byte is shown as a space, and
  // a long key is cut to 64 bytes and "..." while its nearest key is still Host.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(UnknownSettingLines(c.text, File), c.lines);
  }
}

// The second argument is the reason the file can be written by others, empty when it cannot. A
// line comes only when that reason is set and [Cfg] holds a non-empty PassCommand, whatever the
// key's case.
TEST(SettingKeys, KeysThatRunSomethingAreRefusedFromAFileOthersCouldChange) {
  const std::string why = File + " can be written by others";
  // The reason goes between a fixed head and tail.
  const std::string refused = "Setting PassCommand is not run: " + why +
                              "; the settings file and its folder must be writable by their "
                              "owner only (chmod go-w).";
  const struct {
    const char* name;
    std::string text;
    std::string why;
    Lines lines;
  } cases[] = {
      {"a command from a file others could change", "[Cfg]\nPassCommand=pass show x\n", why,
       {refused}},
      {"in any case", "[cfg]\npasscommand=pass show x\n", why, {refused}},
      {"from a file nobody else can change", "[Cfg]\nPassCommand=pass show x\n", "", {}},
      {"no command", "[Cfg]\nHost=h\nPass=pw\n", why, {}},
      {"an empty command", "[Cfg]\nPassCommand=\n", why, {}},
      {"a command of another section", "[Other]\nPassCommand=x\n", why, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(UntrustedSettingLines(c.text, c.why), c.lines);
  }
}

}  // namespace
}  // namespace quillet
