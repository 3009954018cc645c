#include "app/SettingKeys.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "platform/Format.h"
#include "platform/IniProfile.h"

namespace quillet {
namespace {

// The most of an unknown key's name that a line shows.
constexpr std::size_t MaxShownKeyBytes = 64;

char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// The fewest letters to add, drop, change or swap with a neighbour to turn a into b, without
// regard to ASCII letter case (the optimal string alignment distance).
std::size_t Distance(std::string_view a, std::string_view b) {
  const std::size_t width = b.size() + 1;
  std::vector<std::size_t> d((a.size() + 1) * width);
  const auto at = [&](std::size_t i, std::size_t j) -> std::size_t& { return d[i * width + j]; };
  for (std::size_t i = 0; i <= a.size(); ++i) at(i, 0) = i;
  for (std::size_t j = 0; j <= b.size(); ++j) at(0, j) = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const bool same = Lower(a[i - 1]) == Lower(b[j - 1]);
      at(i, j) = std::min({at(i - 1, j) + 1, at(i, j - 1) + 1, at(i - 1, j - 1) + (same ? 0 : 1)});
      if (i > 1 && j > 1 && Lower(a[i - 1]) == Lower(b[j - 2]) &&
          Lower(a[i - 2]) == Lower(b[j - 1]))
        at(i, j) = std::min(at(i, j), at(i - 2, j - 2) + 1);
    }
  }
  return at(a.size(), b.size());
}

// How many letters a and b begin with alike, in any letter case.
std::size_t CommonStart(std::string_view a, std::string_view b) {
  std::size_t n = 0;
  while (n < a.size() && n < b.size() && Lower(a[n]) == Lower(b[n])) ++n;
  return n;
}

}  // namespace

const TSettingKeyRow* FindSettingKey(std::string_view name) {
  for (const TSettingKeyRow& row : SettingKeyTable)
    if (SameText(std::string(name), row.Name)) return &row;
  return nullptr;
}

const char* NearestSettingKey(std::string_view name) {
  const char* nearest = nullptr;
  std::size_t best = 0, bestStart = 0;
  for (const TSettingKeyRow& row : SettingKeyTable) {
    const std::size_t d = Distance(name, row.Name);
    const std::size_t start = CommonStart(name, row.Name);
    if (nearest == nullptr || d < best || (d == best && start > bestStart)) {
      nearest = row.Name;
      best = d;
      bestStart = start;
    }
  }
  return nearest;
}

std::vector<std::string> UnknownSettingLines(std::string_view text, const std::string& fileName) {
  const std::string section = std::string("[") + SettingsSection + "]";
  const std::optional<std::vector<TProfileKey>> keys = ProfileSectionKeys(text, SettingsSection);
  if (!keys)
    return {ControlsToBlanks(fileName + " has no section " + section +
                             ", where the program reads its settings.")};
  std::vector<std::string> lines;
  for (const TProfileKey& key : *keys) {
    if (FindSettingKey(key.Name) != nullptr) continue;
    // A line of anything with a "=" in it is a key too: its name is shown cut to a size.
    const std::string start = key.Name.substr(0, MaxShownKeyBytes);
    const std::string name = start.size() < key.Name.size() ? start + "..." : start;
    lines.push_back(ControlsToBlanks(fileName + ":" + std::to_string(key.Line) +
                                     ": unknown key \"" + name + "\" in section " + section +
                                     "; did you mean " + NearestSettingKey(start) + "?"));
  }
  return lines;
}

std::vector<std::string> UntrustedSettingLines(std::string_view text,
                                               const std::string& whyNotTrusted) {
  std::vector<std::string> lines;
  if (whyNotTrusted.empty()) return lines;
  for (const TSettingKeyRow& row : SettingKeyTable) {
    if (row.Power == TKeyPower::kpValue) continue;
    if (ProfileString(text, SettingsSection, row.Name, "").empty()) continue;
    // What a file names is run or trusted as this user: a file others could change would make
    // it theirs.
    lines.push_back(ControlsToBlanks(
        std::string("Setting ") + row.Name +
        (row.Power == TKeyPower::kpRuns ? " is not run: " : " is not used: ") + whyNotTrusted +
        "; the settings file and its folder must be writable by their owner only (chmod go-w)."));
  }
  return lines;
}

}  // namespace quillet
