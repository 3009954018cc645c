#pragma once
// A real SMTP server (aiosmtpd, run by tests/support/smtp_server.py) on 127.0.0.1 with a free
// port, for tests that deliver mail end to end and check what the server received.
//
//   TSmtpTestServer server;                    // AUTH LOGIN offered for tester / TestPass-1
//   server.Start();
//   client.SetHost("127.0.0.1");
//   client.SetPort(server.Port());
//   ... deliver ...
//   ASSERT_TRUE(server.WaitForMessages(1));
//   TReceivedMessage m = server.Message(0);    // envelope, login, the exact data bytes
//
// The server process is killed when the object goes, whatever the test did.

#include <memory>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "TempFolder.h"

namespace quillet::test {

struct TSmtpServerOptions {
  // Offers AUTH LOGIN and PLAIN without TLS and accepts exactly this user and password;
  // an empty User offers no login at all.
  std::string User = "tester";
  std::string Password = "TestPass-1";
  // Refuses MAIL FROM before a login.
  bool AuthRequired = false;
  // RCPT TO for these addresses is answered with RejectReply.
  std::vector<std::string> RejectRecipients;
  std::string RejectReply = "550 5.1.1 Recipient rejected";
  // Answers the end of every message with this reply instead of accepting it; empty: accept.
  std::string RejectData;
  // Further options of the script, e.g. {"--tls-cert", cert, "--tls-key", key,
  // "--implicit-tls"}; see smtp_server.py --help.
  std::vector<std::string> ExtraArgs;
  // What runs the server, before the interpreter: {"/usr/sbin/ip", "netns", "exec", name} puts
  // it into a network namespace.
  std::vector<std::string> LaunchPrefix;
};

// One accepted message, as the server recorded it.
struct TReceivedMessage {
  std::string MailFrom;
  std::vector<std::string> Recipients;
  std::string Login;  // the user of a successful login; empty without one
  std::string Helo;   // the name in EHLO or HELO
  std::string Data;   // the message bytes after the server removed the transparency dots
  std::string File;   // the file that holds Data, for tools that read it
};

class TSmtpTestServer {
 public:
  explicit TSmtpTestServer(TSmtpServerOptions options = {});
  ~TSmtpTestServer();
  TSmtpTestServer(const TSmtpTestServer&) = delete;
  TSmtpTestServer& operator=(const TSmtpTestServer&) = delete;

  // Starts the server and waits at most startLimitMs until it listens. Throws
  // std::runtime_error with the server's error output when it does not come up.
  void Start(int startLimitMs = 20000);
  // SIGTERM, then SIGKILL; the recorded messages stay readable.
  void Stop();

  int Port() const { return Port_; }
  // The server's process id while it runs, -1 otherwise.
  pid_t Pid() const { return Process_ ? Process_->Pid() : -1; }
  const TSmtpServerOptions& Options() const { return Options_; }
  // The folder the server records into; removed with the object.
  const std::string& Folder() const { return Folder_.Path(); }

  size_t MessageCount() const;
  // Waits at most timeoutMs until the server has accepted count messages.
  bool WaitForMessages(size_t count, int timeoutMs = 10000) const;
  // The accepted messages in the order they arrived.
  std::vector<TReceivedMessage> Messages() const;
  TReceivedMessage Message(size_t index) const;
  // Every command line the server has read so far, from any session, in order.
  std::vector<std::string> Commands() const;
  // Waits at most timeoutMs until the server has read this command line.
  bool WaitForCommand(const std::string& line, int timeoutMs = 10000) const;
  // What the server wrote to its standard error.
  std::string ErrorOutput() const;

 private:
  TSmtpServerOptions Options_;
  TTempFolder Folder_;
  std::unique_ptr<TChildProcess> Process_;
  int Port_ = 0;
};

// The full name of a script in tests/support.
std::string TestSupportScript(const std::string& name);

// One part of a message as Python's email package reads it (email_parts.py).
struct TParsedPart {
  std::string ContentType;  // e.g. "multipart/mixed", "text/plain"
  std::string Filename;
  std::string Payload;  // decoded; empty for a container
  std::string Text;     // a text part's payload read in its charset, as UTF-8; else empty
};

struct TParsedMessage {
  std::vector<TParsedPart> Parts;  // walk order: the message itself first
  std::string Subject;             // encoded words decoded, as UTF-8
  std::vector<std::string> Headers;  // the message's own fields as "Name: value", decoded, in order
  std::string Defects;             // one line per defect; empty for a clean message
};

// Parses message bytes with Python's email package. Fails the test (and returns no parts) when
// the parser cannot be run.
TParsedMessage ParseWithPythonEmail(const std::string& message);

}  // namespace quillet::test
