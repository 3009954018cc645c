#include "net/IdRFCReply.h"

#include <algorithm>
#include <charconv>

#include "platform/Format.h"

namespace quillet {
namespace {

// The integer a whole text spells (an optional sign, then decimal digits); 0 for anything else.
int32_t IntegerOrZero(const std::string& text) {
  const char* first = text.data();
  const char* last = first + text.size();
  if (first != last && *first == '+') ++first;
  int32_t value = 0;
  const auto [end, error] = std::from_chars(first, last, value);
  return error == std::errc() && end == last && first != last ? value : 0;
}

// RFC 5321 section 4.2: a reply code is three digits, first on the line.
bool IsReplyCode(const std::string& text) {
  return text.size() == 3 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

void TIdRFCReply::SetNumericCode(int32_t v) {
  NumericCode_ = v;
  if (v > 0) TextCode_ = std::to_string(v);
}

void TIdRFCReply::SetTextCode(const std::string& v) {
  TextCode_ = v;
  if (!v.empty()) NumericCode_ = IntegerOrZero(v);
}

void TIdRFCReply::Clear() {
  NumericCode_ = 0;
  TextCode_.clear();
  Text_.Clear();
}

void TIdRFCReply::ParseReply(const TStringList& lines) {
  Clear();
  if (lines.Count() == 0) return;
  std::string code = Trim(std::string_view(lines[0]).substr(0, 4));
  if (code.size() == 4 && code[3] == '-') code.resize(3);
  SetTextCode(code);
  if (!IsReplyCode(code)) NumericCode_ = 0;  // "+220", "2500" or "25" are no code
  for (const std::string& line : lines) Text_.Add(line.size() > 4 ? line.substr(4) : std::string());
}

std::string TIdRFCReply::ErrorMessage() const {
  std::string message;
  for (const std::string& line : Text_) message += line + "\r\n";
  return message;
}

}  // namespace quillet
