#include "message/MailboxEntry.h"

namespace quillet {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// atext of RFC 5322 section 3.2.3 (AtomChars and "^"), and the UTF-8 bytes of RFC 6532.
constexpr TCharSet kAtext = AtomChars | TCharSet("^");

bool IsAtomByte(char c) { return kAtext.Contains(c) || static_cast<unsigned char>(c) >= 0x80; }

// Atoms joined by single dots (RFC 5322 section 3.2.3).
bool IsDotAtom(std::string_view s) {
  if (s.empty() || s.front() == '.' || s.back() == '.') return false;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '.') {
      if (s[i + 1] == '.') return false;
    } else if (!IsAtomByte(s[i])) {
      return false;
    }
  }
  return true;
}

// "[" printable ASCII but brackets, backslash and blank "]" (RFC 5322 section 3.4.1).
bool IsAddressLiteral(std::string_view s) {
  if (s.size() < 3 || s.front() != '[' || s.back() != ']') return false;
  for (const char c : s.substr(1, s.size() - 2))
    if (c <= ' ' || c >= 127 || c == '[' || c == ']' || c == '\\') return false;
  return true;
}

// The end of the quoted string that starts at s[0] (the position of its closing quote), or npos
// when it does not end.
size_t QuotedStringEnd(std::string_view s) {
  for (size_t i = 1; i < s.size(); ++i) {
    if (s[i] == '\\')
      ++i;
    else if (s[i] == '"')
      return i;
  }
  return std::string_view::npos;
}

// A display name as typed: one quoted string (its text without the quotes and the backslashes
// that escape), or words of atoms and dots with blanks between them (as written).
bool ReadDisplayName(std::string_view s, std::string& name) {
  if (!s.empty() && s.front() == '"') {
    if (QuotedStringEnd(s) != s.size() - 1) return false;
    name.clear();
    for (size_t i = 1; i + 1 < s.size(); ++i) {
      if (s[i] == '\\') ++i;
      name += s[i];
    }
    return true;
  }
  for (const char c : s)
    if (!IsAtomByte(c) && c != '.' && !IsBlank(c)) return false;
  name = s;
  return true;
}

}  // namespace

std::vector<std::string_view> SplitMailboxEntries(std::string_view list) {
  std::vector<std::string_view> entries;
  size_t start = 0;
  bool inQuote = false;
  for (size_t i = 0; i <= list.size(); ++i) {
    if (i < list.size()) {
      const char c = list[i];
      if (inQuote && c == '\\') {
        ++i;
        continue;
      }
      if (c == '"') inQuote = !inQuote;
      if (inQuote || c != ',') continue;
    }
    const std::string_view entry = TrimBlanks(list.substr(start, i - start));
    if (!entry.empty()) entries.push_back(entry);
    start = i + 1;
  }
  return entries;
}

bool IsPlainAddress(std::string_view address) {
  const size_t at = address.find('@');
  if (at == std::string_view::npos) return false;
  const std::string_view local = address.substr(0, at);
  const std::string_view domain = address.substr(at + 1);
  return IsDotAtom(local) && (IsDotAtom(domain) || IsAddressLiteral(domain));
}

bool ReadMailboxEntry(std::string_view entry, TIdEMailAddressItem& item) {
  entry = TrimBlanks(entry);
  if (entry.empty()) return false;
  if (entry.back() != '>') {
    if (!IsPlainAddress(entry)) return false;
    item = TIdEMailAddressItem(std::string(entry));
    return true;
  }
  // The angle brackets open after the name: after its closing quote when it is quoted.
  size_t from = 0;
  if (entry.front() == '"') {
    from = QuotedStringEnd(entry);
    if (from == std::string_view::npos) return false;
  }
  const size_t open = entry.find('<', from);
  if (open == std::string_view::npos) return false;
  const std::string_view address = TrimBlanks(entry.substr(open + 1, entry.size() - open - 2));
  std::string name;
  if (!IsPlainAddress(address) || !ReadDisplayName(TrimBlanks(entry.substr(0, open)), name))
    return false;
  item = TIdEMailAddressItem(std::string(address), std::move(name));
  return true;
}

}  // namespace quillet
