/*
 * Plays an SMTP server over the in-memory handler. Each send is cut into lines, and each command
 * line is recorded and answered with the next scripted reply. After a 354 reply, lines go into the
 * current message until a lone "." ends it. Replies are queued as input for the client's next
 * receive.
 */
#include "MemorySmtpPeer.h"

#include <utility>

namespace quillet::test {

TMemorySmtpPeer::TMemorySmtpPeer(std::vector<std::string> replies) : Replies_(std::move(replies)) {
  Deactivate();  // not connected until the client connects
}

void TMemorySmtpPeer::ConnectTo(const std::string&, int, const std::string&, int, int, int,
                                const TDeadline&) {
  SendNextReply();
}

int TMemorySmtpPeer::SendData(const void* buffer, int length) {
  const int n = TMemoryIOHandler::SendData(buffer, length);
  if (n <= 0) return n;
  Partial_.append(static_cast<const char*>(buffer), static_cast<size_t>(n));
  // Only complete lines are taken. A tail without LF waits in Partial_ for later sends, so a
  // command split by SetSendChunk is still one line.
  for (size_t lf; (lf = Partial_.find('\n')) != std::string::npos;) {
    const std::string line = Partial_.substr(0, lf + 1);
    Partial_.erase(0, lf + 1);
    TakeLine(line);
  }
  return n;
}

void TMemorySmtpPeer::StartTLS(const std::string& hostName, const TDeadline& deadline) {
  TMemoryIOHandler::StartTLS(hostName, deadline);
  Commands_.push_back("[TLS " + hostName + "]");
}

void TMemorySmtpPeer::TakeLine(const std::string& line) {
  if (InData_) {
    if (line != ".\r\n") {
      Messages_.back() += line;
      return;
    }
    InData_ = false;
  } else {
    Commands_.push_back(line.substr(0, line.size() - (line.ends_with("\r\n") ? 2 : 1)));
  }
  SendNextReply();
}

void TMemorySmtpPeer::SendNextReply() {
  if (NextReply_ >= Replies_.size()) return;
  const std::string& reply = Replies_[NextReply_++];
  AddInput(reply + "\r\n");
  if (reply.starts_with("354")) {
    InData_ = true;
    Messages_.emplace_back();
  }
}

}  // namespace quillet::test
