/*
 * Reads and edits INI text by first cutting it into classified lines with byte offsets, then
 * locating a section and a key among them. Reads return the bytes between those offsets; writes
 * splice a new value, key line or section into the original text, so all other bytes stay.
 * WriteProfileStrings checks every key and value first, folds them into the text one by one and
 * hands the result to WriteFileAtomically, turning read, system and storage errors into
 * EProfileWriteError. Section and key names are trimmed before they are compared.
 */
#include "platform/IniProfile.h"

#include <optional>
#include <string_view>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "platform/AtomicFile.h"
#include "platform/FileTrust.h"
#include "platform/Format.h"

namespace quillet {
namespace {

// Unlike Format.h's Trim, only space, tab, CR, VT and FF count as blanks here; other control bytes
// stay part of a name or value.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string Trim(std::string_view s, std::size_t begin, std::size_t end) {
  while (begin < end && IsBlank(s[begin])) ++begin;
  while (end > begin && IsBlank(s[end - 1])) --end;
  return std::string(s.substr(begin, end - begin));
}

std::string Trim(const std::string& s) { return Trim(s, 0, s.size()); }

enum class TLineKind { Blank, Section, Key, Other };

// One line of the file: [begin, end) is its text, [end, next) its line end (LF or CR LF, or
// nothing on a last line without one).
struct TLine {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::size_t next = 0;
  TLineKind kind = TLineKind::Other;
  std::string name;             // section or key name, trimmed
  std::size_t valueBegin = 0;   // key lines: first character after '=' and the blanks after it
};

// A line is classified by its first non-blank byte: '[' with a later ']' on the line makes a
// section, ';' a comment, and '=' with a non-empty name before it a key; anything else is Other.
std::vector<TLine> ProfileLines(std::string_view text) {
  std::vector<TLine> lines;
  std::size_t pos = 0;
  // An editor's UTF-8 byte-order mark is not part of the first line's text.
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) pos = 3;
  while (pos < text.size()) {
    TLine line;
    line.begin = pos;
    const auto lf = text.find('\n', pos);
    line.next = lf == std::string::npos ? text.size() : lf + 1;
    line.end = lf == std::string::npos ? text.size() : lf;
    // The CR before an LF belongs to the line end, so for "a=1\r\n" end lies just after '1'.
    if (line.end > line.begin && text[line.end - 1] == '\r') --line.end;

    std::size_t first = line.begin;
    while (first < line.end && IsBlank(text[first])) ++first;
    if (first == line.end) {
      line.kind = TLineKind::Blank;
    } else if (text[first] == '[') {
      const auto close = text.find(']', first);
      // With no ']' at all, find returns npos, which is never below end, so this one test covers
      // that case too.
      if (close < line.end) {
        line.kind = TLineKind::Section;
        line.name = Trim(text, first + 1, close);
      }
    } else if (text[first] != ';') {
      const auto eq = text.find('=', first);
      if (eq < line.end) {
        line.name = Trim(text, first, eq);
        // A line such as "=x" has an empty name and stays Other, so it is never found as a key.
        if (!line.name.empty()) {
          line.kind = TLineKind::Key;
          line.valueBegin = eq + 1;
          while (line.valueBegin < line.end && IsBlank(text[line.valueBegin])) ++line.valueBegin;
        }
      }
    }
    pos = line.next;
    lines.push_back(std::move(line));
  }
  return lines;
}

// The lines of the first section named section: [first, last) in lines, first being its header.
struct TSectionRange {
  std::size_t first = 0;
  std::size_t last = 0;
};

// Only the first header of a name counts: keys under a later header of the same name are never
// read or written.
std::optional<TSectionRange> FindSection(const std::vector<TLine>& lines,
                                         const std::string& section) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].kind != TLineKind::Section || !SameText(lines[i].name, section)) continue;
    std::size_t last = i + 1;
    while (last < lines.size() && lines[last].kind != TLineKind::Section) ++last;
    return TSectionRange{i, last};
  }
  return std::nullopt;
}

std::optional<std::size_t> FindKey(const std::vector<TLine>& lines, TSectionRange range,
                                   const std::string& key) {
  for (std::size_t i = range.first + 1; i < range.last; ++i)
    if (lines[i].kind == TLineKind::Key && SameText(lines[i].name, key)) return i;
  return std::nullopt;
}

bool HasEnclosingQuotes(const std::string& v) {
  return v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front();
}

// A value with a blank at either end, or one already enclosed in quotes, is wrapped in double
// quotes: 'x' (with its single quotes) is stored as "'x'", and ProfileString strips just the outer
// pair.
std::string StoredForm(const std::string& value) {
  const bool keepsAsIs = value.empty() ||
                         (!IsBlank(value.front()) && !IsBlank(value.back()) &&
                          !HasEnclosingQuotes(value));
  return keepsAsIs ? value : "\"" + value + "\"";
}

// The first line break sets the style for every line added; a text without one, such as a new
// empty file, gets CR LF.
std::string LineEndOf(const std::string& text) {
  const auto lf = text.find('\n');
  if (lf == std::string::npos) return "\r\n";
  return lf > 0 && text[lf - 1] == '\r' ? "\r\n" : "\n";
}

// Each refused case would change how ProfileLines reads the line back: a break splits it, ']' ends
// the header early, '=' ends the key early, and a leading '[' or ';' can make it a header or
// comment.
void CheckStorable(const std::string& section, const std::string& key, const std::string& value) {
  const auto hasLineBreak = [](const std::string& s) {
    return s.find_first_of("\r\n") != std::string::npos;
  };
  if (hasLineBreak(section) || section.find(']') != std::string::npos)
    throw std::invalid_argument("the section name \"" + section + "\" cannot be stored");
  if (key.empty() || hasLineBreak(key) || key.find('=') != std::string::npos || key[0] == '[' ||
      key[0] == ';')
    throw std::invalid_argument("the key name \"" + key + "\" cannot be stored");
  if (hasLineBreak(value))
    throw std::invalid_argument("the value of key \"" + key + "\" holds a line break");
}

std::string SetValue(const std::string& text, const std::string& section, const std::string& key,
                     const std::string& value) {
  const std::string eol = LineEndOf(text);
  const std::string stored = StoredForm(value);
  const auto lines = ProfileLines(text);
  const auto range = FindSection(lines, section);
  if (!range) {
    std::string out = text;
    if (!out.empty() && out.back() != '\n') out += eol;
    return out + "[" + section + "]" + eol + key + "=" + stored + eol;
  }
  if (const auto k = FindKey(lines, *range, key)) {
    // Only the value changes: the key as written, its blanks and its line end stay.
    const TLine& line = lines[*k];
    // For "Key = old\r\n" the text up to "old" and from the CR on is kept, so only the value bytes
    // change.
    return text.substr(0, line.valueBegin) + stored + text.substr(line.end);
  }
  // A new key goes after the section's last non-blank line, ahead of blank separator lines.
  std::size_t after = range->first;
  for (std::size_t i = range->first + 1; i < range->last; ++i)
    if (lines[i].kind != TLineKind::Blank) after = i;
  const TLine& line = lines[after];
  const std::string newLine = key + "=" + stored + eol;
  // "[S]\na=1" with no final LF becomes "[S]\na=1\nb=2\n", the LF style taken from the first
  // break.
  if (line.next == line.end) return text + eol + newLine;  // last line, without a line end
  return text.substr(0, line.next) + newLine + text.substr(line.next);
}

}  // namespace

EProfileWriteError::EProfileWriteError(const std::string& fileName, const std::string& reason)
    : std::runtime_error("cannot write " + fileName + ": " + reason),
      fileName_(fileName),
      reason_(reason) {}

std::optional<std::string> ReadProfileFile(const std::string& fileName) {
  return ReadFileBytes(fileName, MaxProfileFileBytes);
}

std::optional<TProfileFile> ReadProfileFileWithTrust(const std::string& fileName) {
  std::string why;
  // The callback runs WhyNotTrusted on the descriptor it is handed, so the verdict concerns the
  // open file, not a second lookup of the name.
  std::optional<std::string> text = ReadFileBytes(
      fileName, MaxProfileFileBytes, [&](int fd) { why = WhyNotTrusted(fd, fileName); });
  if (!text) return std::nullopt;
  return TProfileFile{std::move(*text), std::move(why)};
}

std::optional<std::vector<TProfileKey>> ProfileSectionKeys(std::string_view text,
                                                           const std::string& section) {
  const auto lines = ProfileLines(text);
  // The section is trimmed here as WriteProfileStrings trims it, so " Main " finds [Main].
  const auto range = FindSection(lines, Trim(section));
  if (!range) return std::nullopt;
  std::vector<TProfileKey> keys;
  for (std::size_t i = range->first + 1; i < range->last; ++i)
    if (lines[i].kind == TLineKind::Key) keys.push_back({lines[i].name, i + 1});
  return keys;
}

std::string ProfileString(std::string_view text, const std::string& section,
                          const std::string& key, const std::string& defaultValue) {
  const auto lines = ProfileLines(text);
  const auto range = FindSection(lines, Trim(section));
  if (!range) return defaultValue;
  const auto k = FindKey(lines, *range, Trim(key));
  if (!k) return defaultValue;
  // The value runs from valueBegin to the line's end before any CR, with trailing blanks cut; for
  // k = "a b" it gives a b.
  std::string value = Trim(text, lines[*k].valueBegin, lines[*k].end);
  if (HasEnclosingQuotes(value)) value = value.substr(1, value.size() - 2);
  return value;
}

std::string ReadProfileString(const std::string& fileName, const std::string& section,
                              const std::string& key, const std::string& defaultValue) {
  std::optional<std::string> text;
  try {
    text = ReadProfileFile(fileName);
  } catch (const EFileReadError&) {
    return defaultValue;  // a file that cannot be used counts as a missing one
  }
  return text ? ProfileString(*text, section, key, defaultValue) : defaultValue;
}

void WriteProfileString(const std::string& fileName, const std::string& section,
                        const std::string& key, const std::string& value) {
  WriteProfileStrings(fileName, section, {{key, value}});
}

void WriteProfileStrings(const std::string& fileName, const std::string& section,
                         const TProfileValues& values) {
  try {
    const std::string sectionName = Trim(section);
    // Everything is checked before the file is touched, so a bad value stops the whole write.
    for (const auto& [key, value] : values) CheckStorable(sectionName, Trim(key), value);
    // A file that cannot be read whole (too large, not a regular file) is never replaced: its
    // other lines would be lost.
    std::string text = ReadProfileFile(fileName).value_or("");
    // Each SetValue reparses the text it gets, so a key repeated in values ends up on one line
    // holding its last value.
    for (const auto& [key, value] : values) text = SetValue(text, sectionName, Trim(key), value);
    WriteFileAtomically(fileName, text, 0600, TReplaceMode::Replace);
  } catch (const EFileReadError& e) {
    throw EProfileWriteError(fileName, e.Reason());
  } catch (const std::system_error& e) {
    throw EProfileWriteError(fileName, e.code().message());
  } catch (const std::invalid_argument& e) {
    throw EProfileWriteError(fileName, e.what());
  }
}

}  // namespace quillet
