// The manual page documents every setting, option and exit status the program has, from the
// program's own tables of them: a new key, option or status fails here until the page has an
// entry for it, and so does an entry for one that the program no longer has.

#include <algorithm>
#include <cctype>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "app/Outcome.h"
#include "app/ProgramRequest.h"
#include "app/QuilletForm.h"
#include "app/SendSettings.h"
#include "platform/Format.h"

#ifndef QUILLET_MANUAL_PAGE
#error "QUILLET_MANUAL_PAGE must name the manual page"
#endif

namespace quillet {
namespace {

using Lines = std::vector<std::string>;

Lines PageLines() {
  std::ifstream in(QUILLET_MANUAL_PAGE, std::ios::binary);
  EXPECT_TRUE(in) << QUILLET_MANUAL_PAGE;
  return SplitLines(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
}

// The lines of a section: after ".SH name", up to the next ".SH".
Lines SectionLines(const Lines& page, const std::string& name) {
  auto line = std::find(page.begin(), page.end(), ".SH " + name);
  EXPECT_NE(line, page.end()) << ".SH " << name;
  if (line == page.end()) return {};
  const auto end = std::find_if(std::next(line), page.end(),
                                [](const std::string& l) { return l.starts_with(".SH "); });
  return Lines(std::next(line), end);
}

struct TEntry {
  std::string Tag;   // the tag line after ".TP", and after each ".TQ" that follows it
  std::string Text;  // the entry's text up to the next entry or the section's next paragraph
};

// The entries of a section: one for each ".TP" outside an indented block (.RS ... .RE).
std::vector<TEntry> SectionEntries(const Lines& page, const std::string& name) {
  const Lines lines = SectionLines(page, name);
  std::vector<TEntry> entries;
  int depth = 0;
  bool inEntry = false;
  for (auto line = lines.begin(); line != lines.end(); ++line) {
    if (line->starts_with(".RS")) ++depth;
    if (line->starts_with(".RE")) --depth;
    if (depth == 0 && (*line == ".PP" || *line == ".LP" || *line == ".P")) inEntry = false;
    const bool tp = *line == ".TP", tq = *line == ".TQ" && inEntry;
    if (depth == 0 && (tp || tq) && std::next(line) != lines.end()) {
      if (tp) entries.emplace_back();
      entries.back().Tag += *++line + "\n";
      inEntry = true;
      continue;
    }
    if (inEntry) entries.back().Text += *line + "\n";
  }
  return entries;
}

// The first word of a tag after its macro, up to a blank or "=": "Host" of ".BI Host= name",
// "64" of ".B 64".
std::string TagKey(const std::string& tag) {
  const std::size_t start = tag.find(' ') + 1;
  return tag.substr(start, tag.find_first_of(" =\n", start) - start);
}

// The options a text of the page names, as typed: "\-C" is "-C", "\-\-no\-window" is
// "--no-window". Font changes are dropped first; a dash inside a word ("e\-mail") starts none,
// and "\-\-" alone (the end of the options) is none.
std::set<std::string> NamedOptions(const std::string& text) {
  const std::string plain = std::regex_replace(text, std::regex(R"(\\f(\[[^\]]*\]|\(..|.))"), "");
  static const std::regex option(R"((^|[^A-Za-z0-9\\])((\\-){1,2}[A-Za-z0-9]([A-Za-z0-9]|\\-)*))");
  std::set<std::string> named;
  for (auto it = std::sregex_iterator(plain.begin(), plain.end(), option);
       it != std::sregex_iterator(); ++it)
    named.insert(std::regex_replace((*it)[2].str(), std::regex(R"(\\-)"), "-"));
  return named;
}

// Every form of the program's options: "--settings" and "-C".
std::set<std::string> OptionForms() {
  std::set<std::string> forms;
  for (const TProgramOption& option : ProgramOptions()) {
    forms.insert(option.Name);
    if (option.Short != 0) forms.insert(std::string("-") + option.Short);
  }
  return forms;
}

TEST(ManualPage, HasAnEntryWithItsDefaultForEverySettingAndNoOther) {
  Lines keys;
  for (TSetting setting : AllSettings) keys.push_back(SettingKey(setting));
  for (const char* key : {TlsSettingKey, AuthSettingKey, PassCommandSettingKey}) keys.push_back(key);
  for (const TOAuthKey& key : OAuthSettingKeys) keys.push_back(key.Name);

  Lines documented;
  for (const TEntry& entry : SectionEntries(PageLines(), "SETTINGS")) {
    const std::string key = TagKey(entry.Tag);
    documented.push_back(key);
    if (std::find(keys.begin(), keys.end(), key) == keys.end())
      ADD_FAILURE() << "the page documents a setting " << key << " that the program does not read";
    else
      EXPECT_NE(entry.Text.find("Default"), std::string::npos)
          << "the entry for " << key << " does not give its default";
  }
  for (const std::string& key : keys)
    EXPECT_EQ(std::count(documented.begin(), documented.end(), key), 1)
        << "the setting " << key << " needs one entry under SETTINGS";
}

TEST(ManualPage, HasAnEntryWithBothFormsForEveryOptionAndNoOther) {
  const std::vector<TEntry> entries = SectionEntries(PageLines(), "OPTIONS");
  for (const TProgramOption& option : ProgramOptions()) {
    std::set<std::string> forms = {option.Name};
    if (option.Short != 0) forms.insert(std::string("-") + option.Short);
    const auto entry = std::find_if(entries.begin(), entries.end(), [&](const TEntry& e) {
      return NamedOptions(e.Tag).contains(option.Name);
    });
    if (entry == entries.end()) {
      ADD_FAILURE() << "no entry for the option " << option.Name << " under OPTIONS";
      continue;
    }
    EXPECT_EQ(NamedOptions(entry->Tag), forms) << "the entry for " << option.Name << ":\n"
                                               << entry->Tag;
    if (option.Argument != nullptr) {
      std::string argument = option.Argument;
      std::transform(argument.begin(), argument.end(), argument.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      EXPECT_NE(entry->Tag.find(argument), std::string::npos)
          << "the entry for " << option.Name << " does not name its argument " << argument;
    }
  }
  const std::set<std::string> known = OptionForms();
  for (const TEntry& entry : entries)
    for (const std::string& named : NamedOptions(entry.Tag))
      EXPECT_TRUE(known.contains(named))
          << "the page documents an option " << named << " that the program does not have";
}

TEST(ManualPage, SynopsisShowsEveryOptionAndNoOther) {
  std::string synopsis;
  for (const std::string& line : SectionLines(PageLines(), "SYNOPSIS")) synopsis += line + "\n";
  const std::set<std::string> named = NamedOptions(synopsis);
  for (const TProgramOption& option : ProgramOptions()) {
    const std::string shortForm = option.Short != 0 ? std::string("-") + option.Short : "";
    EXPECT_TRUE(named.contains(option.Name) || named.contains(shortForm))
        << "the synopsis does not show " << option.Name;
  }
  const std::set<std::string> known = OptionForms();
  for (const std::string& option : named)
    EXPECT_TRUE(known.contains(option))
        << "the synopsis shows an option " << option << " that the program does not have";
}

TEST(ManualPage, HasAnEntryForEveryExitStatusAndNoOther) {
  std::multiset<std::string> statuses;
  for (const TExitStatusRow& row : ExitStatusTable) statuses.insert(std::to_string(ExitCode(row.Status)));
  std::multiset<std::string> documented;
  for (const TEntry& entry : SectionEntries(PageLines(), "EXIT STATUS"))
    documented.insert(TagKey(entry.Tag));
  EXPECT_EQ(documented, statuses);
}

}  // namespace
}  // namespace quillet
