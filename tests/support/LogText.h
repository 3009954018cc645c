#pragma once
// Every log line starts with its time stamp, "hh:mm:ss" and two blanks; tests look past it.

#include <string>
#include <vector>

namespace quillet::test {

// The text of a log line after its time stamp; a line too short to hold one (a further line of
// a multi-line text), as it is.
inline std::string LogText(const std::string& line) {
  return line.size() < 10 ? line : line.substr(10);
}

inline std::vector<std::string> WithoutTimeStamps(const std::vector<std::string>& lines) {
  std::vector<std::string> texts;
  for (const auto& line : lines) texts.push_back(LogText(line));
  return texts;
}

}  // namespace quillet::test
