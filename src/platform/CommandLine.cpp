/*
 * Builds the argument line and the program's path and base name. ProgramPath reads the
 * /proc/self/exe link, and ProgramBaseName strips a four-character extension from such a path.
 */
#include "platform/CommandLine.h"

#include <cerrno>
#include <climits>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace quillet {

std::string JoinArguments(int argc, const char* const* argv) {
  std::string text;
  bool first = true;
  for (int i = 1; i < argc; ++i) {
    // A null entry is skipped like an empty one, so no doubled blanks appear.
    if (argv[i] == nullptr || argv[i][0] == '\0') continue;
    if (!first) text += ' ';
    text += argv[i];
    first = false;
  }
  return text;
}

std::string ProgramPath() {
  std::vector<char> buffer(PATH_MAX);
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0)
      throw std::system_error(errno, std::generic_category(),
                              "The program's own path cannot be read from /proc/self/exe");
    // readlink does not add a NUL and truncates silently, so a result that fills the buffer may be
    // cut short.
    if (static_cast<std::size_t>(n) < buffer.size())
      return std::string(buffer.data(), static_cast<std::size_t>(n));
    buffer.resize(buffer.size() * 2);  // cut short: try again with more room
  }
}

std::string ProgramBaseName(const std::string& programPath) {
  const std::size_t n = programPath.size();
  // The find starting at n - 3 checks that the three characters after the dot hold no '/'. For
  // "a.b/cde", the '/' is found, and the path is kept whole.
  if (n >= 4 && programPath[n - 4] == '.' &&
      programPath.find('/', n - 3) == std::string::npos)
    return programPath.substr(0, n - 4);
  return programPath;
}

}  // namespace quillet
