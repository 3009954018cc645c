#pragma once
// One try at delivering the configured message: a new message from the form's fields, the
// program's one SMTP client, connect, deliver, disconnect, and one log line for what went wrong.

#include <functional>
#include <string>

#include "app/ActivityLog.h"
#include "app/AppState.h"
#include "app/Outcome.h"
#include "app/QuilletForm.h"
#include "app/SendSettings.h"
#include "smtp/IdSMTP.h"

namespace quillet {

class TSendJob {
 public:
  // form, log and state are not owned. The client is set up for logging in (LOGIN or PLAIN),
  // an error on over-long reply lines, port 25 and the run's stop; its OnStatus is the owner's
  // to set.
  TSendJob(TQuilletForm& form, TActivityLog& log, const TAppState& state, TStopToken stop = {});

  TIdSMTP& idSMTP() { return idSMTP_; }

  // The limits of the next attempts.
  const TSendTimeouts& Timeouts() const { return Timeouts_; }
  void SetTimeouts(const TSendTimeouts& v) { Timeouts_ = v; }

  // Where the unique left part of each new Message-ID comes from (NewMessageIdUniquePart
  // unless a test fixes it).
  void SetMessageIdUniquePart(std::function<std::string()> source) {
    MessageIdUniquePart_ = std::move(source);
  }

  // Delivered when the server accepted the message: a close that fails after that is logged as
  // a status line and changes nothing, since trying again would deliver it twice. Never throws
  // an error of the send; logs "> Sending : " + the body (BodyLogText) after the delivery and
  // one "! ..." line for a failure (see README: what the log says), and "! No further attempt:
  // the server refused this for good." after a refusal that no attempt can change. The connection is
  // closed when it returns. A setting that no attempt can be made with (see ReadSendSettings)
  // fails the attempt with its one line before anything is sent. Every attempt of an
  // unattended run sends the same Message-ID, so a receiver can drop a copy after an attempt
  // whose outcome was unclear; in the window each attempt is a new message.
  TAttemptResult SendAttempt();

 private:
  TQuilletForm& Form_;
  TActivityLog& Log_;
  const TAppState& State_;
  TSendTimeouts Timeouts_;
  std::function<std::string()> MessageIdUniquePart_;
  std::string MessageId_;  // of the unattended run's message, once its first attempt made it
  TIdSMTP idSMTP_;
};

}  // namespace quillet
