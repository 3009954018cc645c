// The manual page documents every setting the program reads, from the program's own list of
// them: a new key fails here until the page has an entry for it, and so does an entry for a key
// that the program no longer reads.

#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <map>
#include <string>
#include <vector>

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

// The entries of a section (".SH name" up to the next ".SH"): for each ".TP" outside an indented
// block (.RS ... .RE), the first word of its tag line, up to a blank or "=", and the text of the
// entry up to the next one or the section's next paragraph.
std::map<std::string, std::string> SectionEntries(const Lines& page, const std::string& name) {
  std::map<std::string, std::string> entries;
  auto line = std::find(page.begin(), page.end(), ".SH " + name);
  EXPECT_NE(line, page.end()) << ".SH " << name;
  if (line == page.end()) return entries;
  int depth = 0;
  std::string* current = nullptr;
  for (++line; line != page.end() && !line->starts_with(".SH "); ++line) {
    if (line->starts_with(".RS")) ++depth;
    if (line->starts_with(".RE")) --depth;
    if (depth == 0 && (*line == ".PP" || *line == ".LP" || *line == ".P")) current = nullptr;
    if (depth == 0 && *line == ".TP" && std::next(line) != page.end()) {
      ++line;
      // ".BI Host= name" and ".B Tls" alike: the macro, one blank, the key.
      const std::size_t start = line->find(' ') + 1;
      const std::string key = line->substr(start, line->find_first_of(" =", start) - start);
      current = &entries[key];
      continue;
    }
    if (current != nullptr) *current += *line + "\n";
  }
  return entries;
}

TEST(ManualPage, HasAnEntryWithItsDefaultForEverySettingAndNoOther) {
  Lines keys;
  for (TSetting setting : AllSettings) keys.push_back(SettingKey(setting));
  keys.push_back(TlsSettingKey);

  const std::map<std::string, std::string> entries = SectionEntries(PageLines(), "SETTINGS");
  for (const std::string& key : keys) {
    const auto entry = entries.find(key);
    if (entry == entries.end()) {
      ADD_FAILURE() << "no entry for the setting " << key << " under SETTINGS";
      continue;
    }
    EXPECT_NE(entry->second.find("Default"), std::string::npos)
        << "the entry for " << key << " does not give its default";
  }
  for (const auto& [documented, text] : entries)
    EXPECT_NE(std::find(keys.begin(), keys.end(), documented), keys.end())
        << "the page documents a setting " << documented << " that the program does not read";
}

}  // namespace
}  // namespace quillet
