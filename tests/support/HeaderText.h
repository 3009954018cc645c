#pragma once
// A reader's view of header text (RFC 5322 unfolding, RFC 2047 encoded words), kept apart from
// the writer so that tests check what the writer makes against an independent reading.

#include <algorithm>
#include <string>
#include <string_view>

#include "coders/IdCoderMIME.h"
#include "platform/StringList.h"

namespace quillet::test {

// Q text of an encoded word: "_" is a blank, "=XX" a byte. Expects well-formed input.
inline std::string DecodeQ(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '_') {
      out += ' ';
    } else if (text[i] == '=' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

inline std::string DecodeB(std::string_view text) { return TIdDecoderMIME().DecodeText(text); }

// The bytes of token when it is an encoded word ("=?" charset "?" Q or B "?" text "?=").
inline bool DecodeEncodedWord(std::string_view token, std::string& bytes) {
  if (token.size() < 8 || !token.starts_with("=?") || !token.ends_with("?=")) return false;
  const size_t q = token.find('?', 2);
  if (q == std::string_view::npos || q + 3 > token.size() - 2 || token[q + 2] != '?') return false;
  const char kind = token[q + 1];
  const std::string_view text = token.substr(q + 3, token.size() - 2 - (q + 3));
  if (text.find('?') != std::string_view::npos) return false;
  if (kind == 'Q' || kind == 'q')
    bytes = DecodeQ(text);
  else if (kind == 'B' || kind == 'b')
    bytes = DecodeB(text);
  else
    return false;
  return true;
}

// The value of an unstructured header as a reader gets it from its lines: unfolded (the line
// breaks removed), the blanks after the colon dropped, encoded words decoded, and white space
// between two encoded words dropped.
inline std::string ReadUnstructured(const TStringList& lines) {
  std::string value;
  for (const std::string& line : lines) value += line;
  value = value.substr(value.find(':') + 1);
  value.erase(0, value.find_first_not_of(" \t"));
  std::string out, blanks;
  bool afterWord = false;
  for (size_t i = 0; i < value.size();) {
    const size_t end = std::min(value.find_first_of(" \t", i), value.size());
    if (end == i) {
      const size_t next = std::min(value.find_first_not_of(" \t", i), value.size());
      blanks = value.substr(i, next - i);
      i = next;
      continue;
    }
    std::string bytes;
    const bool word = DecodeEncodedWord(std::string_view(value).substr(i, end - i), bytes);
    if (!(word && afterWord)) out += blanks;
    out += word ? bytes : value.substr(i, end - i);
    afterWord = word;
    blanks.clear();
    i = end;
  }
  return out + blanks;
}

}  // namespace quillet::test
