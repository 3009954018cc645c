#pragma once
// The reply of a line protocol with three-digit codes (RFC 5321 section 4.2): the code as text
// and as a number, and the text of every line. A connection keeps the last one it read.

#include <cstdint>
#include <string>
#include <vector>

#include "net/IdException.h"
#include "platform/StringList.h"

namespace quillet {

// The codes a caller accepts; empty accepts every code.
using TIdReplyCodes = std::vector<int16_t>;

// A reply whose code the caller does not accept. The message is the reply's text lines, each
// followed by CR LF.
class EIdProtocolReplyError : public EIdException {
 public:
  EIdProtocolReplyError(int32_t replyCode, const std::string& message)
      : EIdException(message), ReplyCode(replyCode) {}
  int32_t ReplyCode;
};

class TIdRFCReply {
 public:
  int32_t NumericCode() const { return NumericCode_; }
  // A number above 0 also sets TextCode to its decimal text.
  void SetNumericCode(int32_t v);
  const std::string& TextCode() const { return TextCode_; }
  // A non-empty text also sets NumericCode to its integer value, 0 when it spells none.
  void SetTextCode(const std::string& v);
  const TStringList& Text() const { return Text_; }
  void SetText(const TStringList& v) { Text_.Assign(v); }
  void Clear();

  // Fills the record from the lines of one reply: the code from the first line, the text of
  // every line from its fifth character on. NumericCode is 0 unless the line starts with exactly
  // three digits, followed by its end, white space or "-".
  void ParseReply(const TStringList& lines);
  // The text lines, each followed by CR LF: the message of a reply error.
  std::string ErrorMessage() const;

 private:
  int32_t NumericCode_ = 0;
  std::string TextCode_;
  TStringList Text_;
};

}  // namespace quillet
