#pragma once
// The command and reply channel of a line protocol with three-digit reply codes (RFC 5321
// section 4.2): a command line out, one reply in, its code checked. A reply is read as a whole
// against one deadline (all its lines, and blank lines before and between them, from the moment
// the wait starts) and within caps, so a peer that trickles or floods can neither hold the
// attempt nor grow its memory.

#include <cstdint>
#include <string>

#include "net/IdRFCReply.h"
#include "platform/Deadline.h"

namespace quillet {

class TIdTCPConnection;

// One reply ran past ReplyMaxLines lines or ReplyMaxBytes bytes (blank lines included).
class EIdReplyTooLong : public EIdException {
 public:
  EIdReplyTooLong();
};

class TIdReplyChannel {
 public:
  static constexpr int32_t ReplyMaxLines = 512;
  static constexpr int32_t ReplyMaxBytes = 64 * 1024;

  // Reads and writes through connection, which must outlive the channel.
  explicit TIdReplyChannel(TIdTCPConnection& connection) : C_(connection) {}
  TIdReplyChannel(const TIdReplyChannel&) = delete;
  TIdReplyChannel& operator=(const TIdReplyChannel&) = delete;

  // The most recent reply; kept when the connection closes and when a check fails.
  const TIdRFCReply& LastReply() const { return LastReply_; }
  // Writes the line and CR LF, then ReadReply. Returns the reply's code.
  int16_t SendCommand(const std::string& line, const TIdReplyCodes& accepted);
  // ReceiveReply, then CheckReplyCode with its code. Raises EIdProtocolReplyError with the
  // reply already in LastReply; line-layer errors pass through and leave LastReply as it was.
  int16_t ReadReply(const TIdReplyCodes& accepted);
  // Reads the lines of one reply into LastReply without checking its code. The connection's
  // ReadTimeout bounds the whole reply; past the caps it raises EIdReplyTooLong.
  void ReceiveReply() { ReceiveReplyBy(TDeadline()); }
  // ReceiveReply by the earlier of deadline and the end of ReadTimeout.
  void ReceiveReplyBy(const TDeadline& deadline);
  // The low 16 bits of code when accepted is empty or holds them; else RaiseReplyError.
  int16_t CheckReplyCode(int32_t code, const TIdReplyCodes& accepted) const;
  // Raises EIdProtocolReplyError from LastReply.
  [[noreturn]] void RaiseReplyError() const;
  // One line that is not empty once trimmed of bytes 0..32 at both ends, trimmed; the blank
  // lines before it are skipped. Counts as one reply (its deadline and caps) unless a reply is
  // being read already.
  std::string ReadNonEmptyLine();

 private:
  // Opens the budget of one reply for its lifetime, unless one is open already.
  class TReplyScope;
  // Counts one line of the reply; raises EIdReplyTooLong past the caps.
  void CountReplyLine();

  TIdTCPConnection& C_;
  TIdRFCReply LastReply_;
  bool InReply_ = false;
  TDeadline Deadline_;
  TDeadline Limit_;  // of the reply under way, besides ReadTimeout
  int32_t Lines_ = 0;
  int64_t FirstByte_ = 0;  // the input's consumed count when the reply began
};

}  // namespace quillet
