/*
 * Builds printf-style strings in two passes (measure, then write), and offers ASCII-only case
 * changes and comparison, trimming, line splitting and a strict 32-bit integer parser. Format and
 * FormatC both end in FormatV, PeerTextLines builds on ControlsToBlanks, and Trim runs TrimRight
 * and then TrimLeft.
 */
#include "platform/Format.h"

#include <cstdio>

namespace quillet {

// vsnprintf consumes the list it is given, so the measuring call works on a copy and the original
// is kept for the writing call.
std::string FormatV(const char* format, std::va_list args) {
  std::va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  // A negative count is a formatting error and zero an empty result; both give an empty string.
  if (n <= 0) return {};
  std::string out(static_cast<size_t>(n), '\0');
  // Passing size()+1 lets vsnprintf put its closing NUL in the string's own terminator slot, so
  // all n characters are kept.
  std::vsnprintf(out.data(), out.size() + 1, format, args);
  return out;
}

std::string FormatC(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::string out = FormatV(format, args);
  va_end(args);
  return out;
}

std::string UpperCase(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

std::string LowerCase(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

bool SameText(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    // Only a to z are folded, so bytes from 128 on must match exactly.
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

namespace {
// The unsigned cast keeps bytes from 128 on, which are negative as char on many platforms, from
// being trimmed.
bool IsTrimmed(char c) { return static_cast<unsigned char>(c) <= 32; }
}  // namespace

std::string Trim(std::string_view s) { return TrimLeft(TrimRight(s)); }

std::string TrimLeft(std::string_view s) {
  size_t b = 0;
  while (b < s.size() && IsTrimmed(s[b])) ++b;
  return std::string(s.substr(b));
}

std::string TrimRight(std::string_view s) {
  size_t e = s.size();
  while (e > 0 && IsTrimmed(s[e - 1])) --e;
  return std::string(s.substr(0, e));
}

std::vector<std::string> SplitLines(std::string_view text) {
  // Starting with one empty part is what makes "" give one part and a final break give an empty
  // last part.
  std::vector<std::string> lines(1);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') {
      // A CR directly followed by LF is skipped as one break, so "a\r\nb" gives two parts, not
      // three.
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      lines.emplace_back();
    } else {
      lines.back() += text[i];
    }
  }
  return lines;
}

std::string DurationText(int ms) {
  // 30000 gives "30 s", 1500 gives "1500 ms", and 0 gives "0 s".
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

std::string ControlsToBlanks(std::string text) {
  for (char& c : text)
    if (IsControlByte(c)) c = ' ';
  return text;
}

std::vector<std::string> PeerTextLines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  do {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::size_t cut = end;
    // The CR is cut only when an LF follows it; a CR at the very end stays and becomes a blank.
    if (cut > start && end < text.size() && text[cut - 1] == '\r') --cut;
    lines.push_back(ControlsToBlanks(std::string(text.substr(start, cut - start))));
    start = end + 1;
  } while (start < text.size());
  return lines;
}

bool TryStrToInt(std::string_view text, int32_t& value) {
  std::size_t i = text.find_first_not_of(' ');
  if (i == std::string_view::npos) return false;
  const bool negative = text[i] == '-';
  if (text[i] == '-' || text[i] == '+') ++i;
  int base = 10;
  if (i < text.size() && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
    base = 16;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  // A sign or prefix with no digits after it, such as "-" or "0x", is refused.
  if (i == text.size()) return false;
  // The negative limit is one larger so "-2147483648" fits; checking after every digit keeps
  // magnitude below 2^31 * 16 + 16, far inside int64_t.
  const int64_t limit = negative ? 2147483648LL : 2147483647LL;
  int64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    int digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else
      return false;
    magnitude = magnitude * base + digit;
    if (magnitude > limit) return false;
  }
  // value is written only here, after every byte has been accepted.
  value = static_cast<int32_t>(negative ? -magnitude : magnitude);
  return true;
}

}  // namespace quillet
