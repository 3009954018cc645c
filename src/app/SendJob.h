#pragma once
// One try at delivering the configured message: a new message from the form's fields, the
// program's one SMTP client, connect, deliver, disconnect, and one log line for what went wrong.

#include <cstdint>
#include <string>

#include "app/ActivityLog.h"
#include "app/QuilletForm.h"
#include "smtp/IdSMTP.h"

namespace quillet {

constexpr int32_t DefaultSmtpPort = 25;

// How long the client waits for a line of a reply before the attempt fails. A server that
// accepts the connection and then stays silent would otherwise hold an unattended run for ever.
// The longest wait RFC 5321 section 4.5.3.2 asks a client to allow (for the reply to the end of
// the data).
constexpr int32_t ReplyTimeoutMs = 10 * 60 * 1000;

// The port the Port field names: the field's whole 32-bit number when it is a TCP port (1 to
// 65535), else DefaultSmtpPort.
int32_t PortFromText(const std::string& text);

class TSendJob {
 public:
  // form and log are not owned. The client is set up for logging in with AUTH LOGIN, an error on
  // over-long reply lines, port 25 and the reply time-out; its OnStatus is the owner's to set.
  TSendJob(TQuilletForm& form, TActivityLog& log);

  TIdSMTP& idSMTP() { return idSMTP_; }

  // True when the message was accepted and the connection closed without error. Never throws
  // an error of the send; logs "> Sending : " + body after the delivery and "! ..." for a
  // failure. The connection is closed when it returns.
  bool SendAttempt();

 private:
  TQuilletForm& Form_;
  TActivityLog& Log_;
  TIdSMTP idSMTP_;
};

}  // namespace quillet
