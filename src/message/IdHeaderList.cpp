/*
 * Keeps header lines as plain list entries. A header is found by the name before its first colon
 * and read with the indented continuation lines below it joined. Setting a header folds "name:
 * value" with WrapAtBreaks into lines of at most FoldWidth columns and drops empty pieces. The
 * resulting lines replace the old header and its continuation lines, or are appended when the name
 * is new.
 */
#include "message/IdHeaderList.h"

#include "platform/Format.h"

namespace quillet {

namespace {

const std::string kSeparator = ": ";
const std::string kFoldBreak = "\r\n ";
const TCharSet kFoldBreakChars("\t ,");

// L[from .. to], 1-based and inclusive.
std::string Slice(const std::string& L, size_t from, size_t to) {
  // A from one past to gives an empty slice, as for the tail after a cut at the last character.
  return to < from ? std::string() : L.substr(from - 1, to - from + 1);
}

}  // namespace

std::string WrapAtBreaks(const std::string& L, const std::string& B, const TCharSet& S, int W,
                         const TCharSet& leadBytes, size_t keep) {
  const size_t n = L.size();
  const auto width = static_cast<size_t>(W);
  // Positions are 1-based: breakPos is the last break candidate, linePos the first character of
  // the line being built, and col the column reached.
  size_t col = 1, pos = 1, linePos = 1, breakPos = 0;
  bool inQuote = false, existingBreak = false;
  std::string result;
  while (pos <= n) {
    const char c = L[pos - 1];
    if (leadBytes.Contains(c)) {
      ++pos;  // the trail byte is never a break
      ++col;
    } else if (!B.empty() && c == B[0]) {
      if (!inQuote) {
        existingBreak = SameText(L.substr(pos - 1, B.size()), B);
        if (existingBreak) {
          // A break already in the text is passed over whole and becomes the cut point.
          pos += B.size() - 1;
          breakPos = pos;
        }
      }
    } else if (S.Contains(c)) {
      if (!inQuote && pos > keep) breakPos = pos;
    } else if (c == '"') {
      inQuote = !inQuote;
    }
    ++pos;
    ++col;
    // A cut happens after an existing break, or once the column passes the width with a candidate
    // beyond the line start. Without a candidate, the line runs on past the width until one
    // appears.
    if (!inQuote && (existingBreak || (col > width && breakPos > linePos))) {
      // The emitted slice ends with the break character (or the whole existing break). Characters
      // already scanned after it start the new line's column count.
      col = pos - breakPos;
      result += Slice(L, linePos, breakPos);
      if (c != '"')
        while (pos <= n && (S.Contains(L[pos - 1]) || L[pos - 1] == '\r' || L[pos - 1] == '\n'))
          ++pos;
      // Fewer than two characters left: the line stays whole.
      if (!existingBreak && pos < n) result += B;
      ++breakPos;
      linePos = breakPos;
      existingBreak = false;
    }
  }
  result += Slice(L, linePos, n);
  return result;
}

std::string TIdHeaderList::NameAt(int index) const {
  const std::string& line = Strings(index);
  const size_t colon = line.find(':');
  return colon == std::string::npos ? std::string() : line.substr(0, colon);
}

bool TIdHeaderList::IsContinuation(int index) const {
  if (index < 0 || index >= Count()) return false;
  const std::string& line = Strings(index);
  return !line.empty() && (line[0] == ' ' || line[0] == '\t');
}

std::string TIdHeaderList::ValueAt(int index) const {
  if (index < 0 || index >= Count()) return {};
  const std::string& line = Strings(index);
  // Everything after the first colon, so "Name:value" reads as "Name: value" does.
  const size_t start = NameAt(index).size() + 1;
  std::string v = start < line.size() ? line.substr(start) : std::string();
  // Each continuation is trimmed and joined with one blank: "Subject: a" and " b" read "a b".
  for (int i = index + 1; IsContinuation(i); ++i) v = Trim(v) + " " + Trim(Strings(i));
  return Trim(v);
}

int TIdHeaderList::IndexOfHeader(const std::string& name) const {
  for (int i = 0; i < Count(); ++i)
    if (SameText(NameAt(i), name)) return i;
  return -1;
}

void TIdHeaderList::SetHeader(const std::string& name, const std::string& value) {
  SetFoldedHeader(name, value.empty() ? TStringList() : FoldHeaderLine(name + kSeparator + value));
}

void TIdHeaderList::SetFoldedHeader(const std::string& name, const TStringList& lines) {
  int i = IndexOfHeader(name);
  if (lines.Count() == 0) {
    if (i >= 0) {
      // Continuations go first; deleting the header line first would move them up under the
      // previous header.
      RemoveContinuations(i);
      Delete(i);
    }
    return;
  }
  // A new header is appended as an empty line, which PutLines then replaces.
  if (i < 0) i = Add("");
  // Old continuation lines are removed so they do not trail the new lines.
  RemoveContinuations(i);
  PutLines(i, lines);
}

void TIdHeaderList::RemoveContinuations(int index) {
  while (IsContinuation(index + 1)) Delete(index + 1);
}

TStringList TIdHeaderList::FoldHeaderLine(const std::string& text) const {
  // A reader takes the blank at the start of a continuation line as part of the value, so a value
  // that starts on a line of its own would gain a leading blank: never break after the name.
  const size_t colon = text.find(':');
  // For "To: a, b" the colon is at offset 2, so keep is 4 and only breaks from position 5 on
  // count.
  const size_t keep = colon == std::string::npos ? 0 : colon + 2;  // 1-based: the blank after it
  const std::string wrapped =
      WrapAtBreaks(text, kFoldBreak, kFoldBreakChars, FoldWidth, StartupLocale().LeadBytes, keep);
  TStringList lines;
  size_t start = 0;
  // start moves past each CR LF; after the last piece it exceeds the size and the loop stops.
  while (start <= wrapped.size()) {
    size_t end = wrapped.find("\r\n", start);
    if (end == std::string::npos) end = wrapped.size();
    // An empty line would end the header block.
    std::string piece = TrimRight(std::string_view(wrapped).substr(start, end - start));
    if (!piece.empty()) lines.Add(std::move(piece));
    start = end + 2;
  }
  return lines;
}

void TIdHeaderList::PutFolded(const std::string& text, int index) {
  PutLines(index, FoldHeaderLine(text));
}

void TIdHeaderList::PutLines(int index, const TStringList& lines) {
  if (lines.Count() == 0) {
    Put(index, "");
    return;
  }
  Put(index, lines[0]);
  for (int i = 1; i < lines.Count(); ++i) Insert(index + i, lines[i]);
}

void TIdHeaderList::AddFromEqualsList(const TStringList& lines) {
  for (const std::string& line : lines) {
    const size_t eq = line.find('=');
    // Only the first '=' separates, so "X-Id=a=b" becomes "X-Id: a=b"; a line without '=' is added
    // unchanged.
    Add(eq == std::string::npos ? line : line.substr(0, eq) + kSeparator + line.substr(eq + 1));
  }
}

}  // namespace quillet
