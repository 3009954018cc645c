/*
 * Sends command lines and reads multi-line replies through the connection, parsing each reply into
 * LastReply_ before its code is checked against the accepted set. TReplyScope holds the budget of
 * one reply. The outermost scope, opened by ReceiveReplyBy or by a standalone ReadNonEmptyLine,
 * resets the line count, notes the input's consumed-byte total and fixes one deadline; scopes
 * nested inside it leave that budget alone. Every line read, blank or not, passes through
 * CountReplyLine, so the caps cover the whole reply.
 */
#include "net/IdReplyChannel.h"

#include "net/IdTCPConnection.h"
#include "platform/Format.h"

namespace quillet {

EIdReplyTooLong::EIdReplyTooLong()
    : EIdException(Format("Reply too long: more than %d lines or %d bytes.",
                          TIdReplyChannel::ReplyMaxLines, TIdReplyChannel::ReplyMaxBytes)) {}

class TIdReplyChannel::TReplyScope {
 public:
  explicit TReplyScope(TIdReplyChannel& channel) : Channel_(channel), Opened_(!channel.InReply_) {
    if (!Opened_) return;
    Channel_.InReply_ = true;
    Channel_.Lines_ = 0;
    // Bytes are counted from here: CountReplyLine subtracts this total, so input consumed before
    // the reply does not count against ReplyMaxBytes.
    Channel_.FirstByte_ = Channel_.C_.PendingInput().RemovedTotal();
    // The deadline is fixed once per reply, so every later line shares it rather than getting a
    // fresh ReadTimeout.
    Channel_.Deadline_ = TDeadline::InOrNone(Channel_.C_.ReadTimeout()).Or(Channel_.Limit_);
  }
  ~TReplyScope() {
    if (Opened_) Channel_.InReply_ = false;
  }
  TReplyScope(const TReplyScope&) = delete;
  TReplyScope& operator=(const TReplyScope&) = delete;

 private:
  TIdReplyChannel& Channel_;
  bool Opened_;
};

int16_t TIdReplyChannel::SendCommand(const std::string& line, const TIdReplyCodes& accepted) {
  C_.WriteLine(line);
  return ReadReply(accepted);
}

int16_t TIdReplyChannel::ReadReply(const TIdReplyCodes& accepted) {
  ReceiveReply();
  return CheckReplyCode(LastReply_.NumericCode(), accepted);
}

void TIdReplyChannel::ReceiveReplyBy(const TDeadline& deadline) {
  Limit_ = deadline;
  TReplyScope reply(*this);
  // Limit_ is cleared once the scope has taken it, so a later standalone ReadNonEmptyLine is not
  // bound by this caller's deadline.
  Limit_ = TDeadline();
  TStringList lines;
  lines.Add(ReadNonEmptyLine());
  const std::string& first = lines[0];
  if (first.size() > 3 && first[3] == '-') {
    // Continuation lines carry "ddd-"; the last one "ddd " (RFC 5321 section 4.2.1). A line
    // too short to carry a code also ends the reply.
    const std::string endMarker = first.substr(0, 3) + " ";
    for (;;) {
      // Add returns the new line's index. For example, a first line "250-a" gives the end marker
      // "250 ", and the loop stops at "250 ok".
      const std::string& line = lines[lines.Add(ReadNonEmptyLine())];
      if (line.size() < 4 || SameText(line.substr(0, 4), endMarker)) break;
    }
  }
  LastReply_.ParseReply(lines);
}

int16_t TIdReplyChannel::CheckReplyCode(int32_t code, const TIdReplyCodes& accepted) const {
  // Only the low 16 bits are compared and returned: a code of 65786 (0x100FA) is treated as 250.
  const auto low = static_cast<int16_t>(code & 0xFFFF);
  if (accepted.empty()) return low;
  for (const int16_t c : accepted)
    if (c == low) return low;
  RaiseReplyError();
}

void TIdReplyChannel::RaiseReplyError() const {
  throw EIdProtocolReplyError(LastReply_.NumericCode(), LastReply_.ErrorMessage());
}

std::string TIdReplyChannel::ReadNonEmptyLine() {
  TReplyScope reply(*this);
  std::string result;
  while (result.empty()) {  // bounded by the reply's caps
    result = Trim(C_.ReadLineBy(Deadline_));
    // Blank lines count as well, so a peer that sends only blank lines runs into the caps instead
    // of keeping the loop going.
    CountReplyLine();
  }
  return result;
}

void TIdReplyChannel::CountReplyLine() {
  const int64_t bytes = C_.PendingInput().RemovedTotal() - FirstByte_;
  if (++Lines_ > ReplyMaxLines || bytes > ReplyMaxBytes) throw EIdReplyTooLong();
}

}  // namespace quillet
