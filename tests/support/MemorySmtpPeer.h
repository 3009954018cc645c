#pragma once
// An SMTP server in memory, for conversation tests of the SMTP client without a socket. It
// greets when the client connects, answers every command line with the next scripted reply,
// and after a 354 reply collects the message until the line "." before it answers again.
//
//   TMemorySmtpPeer server({"220 hello", "250-hi\r\n250 AUTH LOGIN", "250 reset", ...});
//   smtp.InstallHandler(&server);
//   smtp.OpenSession();  ...
//   EXPECT_EQ(server.Commands(), (std::vector<std::string>{"EHLO me", "RSET", ...}));
//
// When the replies run out it stays silent, so a client that waits for one more reply fails
// with "Read Timeout" instead of hanging.

#include <string>
#include <vector>

#include "MemoryIOHandler.h"

namespace quillet::test {

class TMemorySmtpPeer : public TMemoryIOHandler {
 public:
  // replies[0] is the greeting. Each reply is sent with CR LF after it; a multi-line reply
  // holds CR LF between its lines.
  explicit TMemorySmtpPeer(std::vector<std::string> replies = {});

  void AddReply(const std::string& reply) { Replies_.push_back(reply); }

  // The command lines received, without CR LF, in order; message data is not among them. A
  // successful TLS start shows among them as "[TLS " + host name + "]".
  const std::vector<std::string>& Commands() const { return Commands_; }
  // The bytes of each message, from after the 354 reply up to (not including) the line ".".
  const std::vector<std::string>& Messages() const { return Messages_; }
  // Replies not sent yet.
  size_t RepliesLeft() const { return Replies_.size() - NextReply_; }

  // The connect succeeds and the server greets.
  void ConnectTo(const std::string& host, int port, const std::string& boundIP, int boundPort,
                 int clientPortMin, int clientPortMax, const TDeadline& deadline) override;
  int SendData(const void* buffer, int length) override;
  void StartTLS(const std::string& hostName, const TDeadline& deadline) override;

 private:
  void SendNextReply();
  void TakeLine(const std::string& line);

  std::vector<std::string> Replies_;
  size_t NextReply_ = 0;
  std::string Partial_;
  bool InData_ = false;
  std::vector<std::string> Commands_;
  std::vector<std::string> Messages_;
};

}  // namespace quillet::test
