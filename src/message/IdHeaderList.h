#pragma once
// The header lines of a message or a message part: one entry per physical line, a logical
// header being its name, ": " and its value, long ones folded onto continuation lines.

#include <string>

#include "platform/CharSet.h"
#include "platform/Locale.h"
#include "platform/StringList.h"

namespace quillet {

// Breaks L into lines of at most W columns at the characters of S, joining the pieces with B.
// Never breaks inside double quotes or within the first `keep` characters, keeps a B already in
// the text, and never examines the trail byte of a double-byte character (leadBytes: the code
// set's lead bytes).
std::string WrapAtBreaks(const std::string& L, const std::string& B, const TCharSet& S, int W,
                         const TCharSet& leadBytes = StartupLocale().LeadBytes, size_t keep = 0);

class TIdHeaderList : public TStringList {
 public:
  static constexpr int FoldWidth = 78;

  using TStringList::TStringList;

  // The text before the first colon of the line; empty when it has no colon.
  std::string NameAt(int index) const;
  // The value of the header at the index with its continuation lines joined by single blanks;
  // empty for an index outside the list.
  std::string ValueAt(int index) const;
  // The first line whose name equals name ignoring case, -1 when there is none.
  int IndexOfHeader(const std::string& name) const;
  std::string GetHeader(const std::string& name) const { return ValueAt(IndexOfHeader(name)); }
  // Replaces the first header of that name in place (folded), appends it when absent, and
  // removes it with its continuation lines when value is empty.
  void SetHeader(const std::string& name, const std::string& value);
  // SetHeader for a header already folded into lines, the first starting "name: "; an empty list
  // removes it.
  void SetFoldedHeader(const std::string& name, const TStringList& lines);
  // Deletes the continuation lines directly below the line at the index.
  void RemoveContinuations(int index);
  // The folded lines of one header line; never an empty one, and never a first line that holds
  // the name alone.
  TStringList FoldHeaderLine(const std::string& text) const;
  // Replaces the line at the index with the folded lines of text.
  void PutFolded(const std::string& text, int index);
  // Appends each "name=value" line as "name: value".
  void AddFromEqualsList(const TStringList& lines);

 private:
  bool IsContinuation(int index) const;
  // Replaces the line at the index with lines (one empty line for none).
  void PutLines(int index, const TStringList& lines);
};

}  // namespace quillet
