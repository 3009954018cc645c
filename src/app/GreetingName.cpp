/*
 * Finds a name for the EHLO greeting without asking the resolver. MailName reads the first line of
 * the mail name file and trims it. GreetingNameWithoutLookup falls back to the host name when that
 * gives nothing. Both results must pass IsGreetingHostName, which checks each label with IsLabel
 * before calling IsFullyQualifiedName.
 */
#include "app/GreetingName.h"

#include <exception>
#include <optional>

#include "net/IdStack.h"
#include "platform/AtomicFile.h"
#include "platform/PosixSocket.h"

namespace quillet {
namespace {

// A name and its line end, with room for blanks around it; a larger file holds no mail name.
constexpr std::size_t MaxMailNameFileBytes = 1024;

// A single label: 1 to 63 ASCII letters, digits or hyphens, with no hyphen at either end.
bool IsLabel(std::string_view label) {
  if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
    return false;
  for (const char c : label)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'))
      return false;
  return true;
}

std::string_view WithoutBlanks(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  // "\t a.b  " becomes "a.b"; text made only of blanks becomes empty.
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

bool IsGreetingHostName(std::string_view name) {
  if (name.empty() || name.size() > 253) return false;
  std::size_t labels = 0;
  std::string_view last;
  for (std::size_t start = 0;;) {
    const std::size_t dot = name.find('.', start);
    // Splits at each dot; "a..b" or a trailing dot as in "mail.example." leaves an empty label,
    // which IsLabel refuses.
    last = name.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (!IsLabel(last)) return false;
    ++labels;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return labels >= 2 && last.find_first_not_of("0123456789") != std::string_view::npos &&
         IsFullyQualifiedName(std::string(name));
}

std::string MailName(const std::string& mailNameFile) {
  std::optional<std::string> contents;
  try {
    // Any exception from the read counts as no name, as does an empty result.
    contents = ReadFileBytes(mailNameFile, MaxMailNameFileBytes);
  } catch (const std::exception&) {
    return {};
  }
  if (!contents) return {};
  std::string_view line(*contents);
  // Only the first line counts; a CRLF line end is taken off as well.
  line = line.substr(0, line.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  line = WithoutBlanks(line);
  return IsGreetingHostName(line) ? std::string(line) : std::string();
}

std::string GreetingNameWithoutLookup(const std::string& mailNameFile) {
  std::string name = MailName(mailNameFile);
  if (!name.empty()) return name;
  name = SockHostName();
  return IsGreetingHostName(name) ? name : std::string();
}

}  // namespace quillet
