#pragma once
// One try at delivering the configured message: a new message from the form's fields, the
// program's one SMTP client, connect, deliver, disconnect, and one log line for what went wrong.

#include <cstdint>
#include <string>

#include "app/ActivityLog.h"
#include "app/AppState.h"
#include "app/QuilletForm.h"
#include "smtp/IdSMTP.h"

namespace quillet {

constexpr int32_t DefaultSmtpPort = 25;

// How long an attempt waits for the server at each step before it fails. A connect that hangs
// or a server that stops answering would otherwise hold an unattended run for ever.
struct TSendTimeouts {
  int32_t ConnectMs = 30 * 1000;  // the connect, on the timed connect's thread
  int32_t ReadMs = 60 * 1000;     // each reply as a whole; each TLS handshake as a whole
  int32_t WriteMs = 60 * 1000;    // each wait for the server to take bytes
};

// The port the Port field names: the field's whole 32-bit number when it is a TCP port (1 to
// 65535), else DefaultSmtpPort.
int32_t PortFromText(const std::string& text);

// The TLS mode the Tls setting names: "auto" (also an empty text), "required" or "off", in any
// letter case. False for any other text.
bool TLSModeFromText(const std::string& text, TTLSMode& mode);

class TSendJob {
 public:
  // form, log and state are not owned. The client is set up for logging in with AUTH LOGIN, an
  // error on over-long reply lines and port 25; its OnStatus is the owner's to set.
  TSendJob(TQuilletForm& form, TActivityLog& log, const TAppState& state);

  TIdSMTP& idSMTP() { return idSMTP_; }

  // The limits of the next attempts.
  const TSendTimeouts& Timeouts() const { return Timeouts_; }
  void SetTimeouts(const TSendTimeouts& v) { Timeouts_ = v; }

  // True when the server accepted the message: a close that fails after that is logged as a
  // status line and changes nothing, since trying again would deliver it twice. Never throws
  // an error of the send; logs "> Sending : " + body after the delivery and one "! ..." line
  // for a failure (see README: what the log says). The connection is closed when it returns.
  // A Tls setting that names no mode, or a Pass field that holds a stored password this user
  // cannot open, fails the attempt before anything is sent.
  bool SendAttempt();

 private:
  TQuilletForm& Form_;
  TActivityLog& Log_;
  const TAppState& State_;
  TSendTimeouts Timeouts_;
  TIdSMTP idSMTP_;
};

}  // namespace quillet
