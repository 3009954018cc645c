#pragma once
// Every log line starts with its time stamp, "hh:mm:ss" and two blanks; tests look past it.

#include <string>

namespace quillet::test {

// The text of a log line after its time stamp; a line too short to hold one, as it is.
inline std::string LogText(const std::string& line) {
  return line.size() < 10 ? line : line.substr(10);
}

}  // namespace quillet::test
