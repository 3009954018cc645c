#pragma once
// One try at delivering the configured message: a new message from the form's fields, the
// program's one SMTP client, connect, deliver, disconnect, and one log line for what went wrong.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/ActivityLog.h"
#include "app/AppState.h"
#include "app/AttemptToken.h"
#include "app/Outcome.h"
#include "app/QuilletForm.h"
#include "app/SendSettings.h"
#include "platform/DateTime.h"
#include "smtp/IdSMTP.h"
#include "smtp/OutgoingMessage.h"

namespace quillet {

// The longest wait for this host's fully qualified name.
constexpr int GreetingNameLookupMs = 2000;

// The server as the run names it: "host:port", an IPv6 address in brackets.
std::string ServerText(const std::string& host, int32_t port);

class TSendJob {
 public:
  // form, log, state and clock are not owned. The client is set up for logging in (LOGIN or
  // PLAIN), an error on over-long reply lines, port 25 and the run's stop; its OnStatus is the
  // owner's to set.
  TSendJob(TQuilletForm& form, TActivityLog& log, const TAppState& state, TClock& clock,
           TStopToken stop = {});

  TIdSMTP& idSMTP() { return idSMTP_; }

  // The limits of the next attempts.
  const TSendTimeouts& Timeouts() const { return Timeouts_; }
  void SetTimeouts(const TSendTimeouts& v) { Timeouts_ = v; }

  // Where the unique left part of each new Message-ID comes from (NewMessageIdUniquePart
  // unless a test fixes it).
  void SetMessageIdUniquePart(std::function<std::string()> source) {
    MessageIdUniquePart_ = std::move(source);
  }

  // One try at delivering the message to the recipients that do not have it yet. Every address
  // of To gets its own RCPT; the server's refusal of one keeps the message from nobody else. An
  // attempt of an unattended run sends to those still waiting: neither to one that has the
  // message (a close that fails after the server took it changes nothing: trying again would
  // deliver it twice) nor to one the server refused for good (5xx); one refused for now (4xx)
  // waits for the next attempt. Every attempt of an unattended run sends the same Message-ID and
  // Date, so a receiver can drop a copy after an attempt whose outcome was unclear; in the window
  // each attempt is a new message, to every recipient.
  //
  // Never throws an error of the send. Logs "> Sending : " + the body (BodyLogText) once the server has taken the
  // message for someone, then after the close one "! ..." line (or one per line of the server's
  // text) for each recipient refused (with more than one recipient "! RCPT <address>: <code>
  // <text>") and for what ended the attempt (see README: what the log says), and "! No further
  // attempt: the server refused this for good." when no attempt can change the outcome. A
  // setting that no attempt can be made with (see ReadSendSettings) ends the attempt with its
  // one line before anything is sent. The connection is closed when it returns.
  TAttemptResult SendAttempt();
  // The fields the next attempts read (not owned; they must outlive the job): the form the job
  // was made with, or a copy of it that an attempt on another thread reads.
  void SetFields(const TQuilletForm& fields) { Form_ = &fields; }
  // The body of an unattended run that no window shows, taken over: the run's message is
  // composed from it instead of the Body field, and it is then held only there, in the
  // message's bytes.
  void TakeBody(std::string body) { Body_ = std::move(body); }
  // Where attempts whose settings use OAuth get their tokens from: made on first use, so that
  // other runs never load the token client.
  void SetTokenServices(std::shared_ptr<TTokenServiceSource> services) {
    TokenServices_ = std::move(services);
  }

 private:
  const TQuilletForm* Form_;
  TActivityLog& Log_;
  const TAppState& State_;
  TSendTimeouts Timeouts_;
  // The message of the run, composed by its first attempt (in the window, by each attempt),
  // and the body's text as the sending line shows it.
  struct TRunMessage {
    TOutgoingMessage Message;
    std::string SendingText;
  };
  // The greeting name, once per run, unless the client has a name already: the one known
  // without the resolver (GreetingNameWithoutLookup), else this host's fully qualified name,
  // looked up for at most GreetingNameLookupMs. Raises EIdAttemptStopped.
  void LookUpGreetingName();
  // The run's message from the settings: its envelope and its canonical bytes, with a new
  // Message-ID and the clock's date. Raises what composing raises.
  TRunMessage ComposeRunMessage(TSendSettings& settings);
  // The run's counts of recipients, deliveries and refusals for good into result.
  void Tally(TAttemptResult& result) const;
  // Closes the session; an error of the close changes nothing.
  void CloseQuietly();

  TClock& Clock_;
  std::function<std::string()> MessageIdUniquePart_;
  std::optional<TRunMessage> Run_;
  std::optional<std::string> Body_;  // see TakeBody; empty once the run's message is composed
  bool GreetingNameLooked_ = false;
  bool RecipientLimitTold_ = false;
  std::shared_ptr<TTokenServiceSource> TokenServices_;
  TIdSMTP idSMTP_;
};

}  // namespace quillet
