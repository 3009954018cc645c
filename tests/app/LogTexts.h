#pragma once
// What a log line says, without the "hh:mm:ss" and two blanks in front of it.

#include <string>
#include <vector>

namespace quillet::test {

// A line too short to carry a stamp (a further line of a multi-line text) stays whole.
inline std::vector<std::string> WithoutTimeStamps(const std::vector<std::string>& lines) {
  std::vector<std::string> texts;
  for (const auto& line : lines) texts.push_back(line.size() >= 10 ? line.substr(10) : line);
  return texts;
}

}  // namespace quillet::test
