#include "app/SendJob.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <utility>
#include <vector>

#include "app/AttemptOutcome.h"
#include "app/GreetingName.h"
#include "app/PassCommand.h"
#include "message/IdMessage.h"
#include "message/MessageId.h"
#include "message/TextBody.h"
#include "net/IdDetachedWork.h"
#include "net/IdRFCReply.h"
#include "net/IdIOHandlerSocket.h"
#include "net/IdStack.h"
#include "net/IdTCPClient.h"
#include "platform/Format.h"
#include "smtp/SmtpFailure.h"

namespace quillet {
namespace {

// The log lines of a failure. A server's text may hold several lines and any byte: each line
// gets its own "! ", so none can pass for a line of the program's own.
std::vector<std::string> ErrorLines(const TDeliveryStatus& failure) {
  if (failure.PlainWords) return {"! Else exception: " + failure.Text};
  std::vector<std::string> lines;
  for (const std::string& line : PeerTextLines(failure.Text)) lines.push_back("! " + line);
  return lines;
}

// The failure as one line of text, for a status line.
std::string OneLine(const TDeliveryStatus& failure) {
  std::string text;
  for (const std::string& line : PeerTextLines(failure.Text))
    text += (text.empty() ? "" : " ") + line;
  return text;
}

}  // namespace

std::string ServerText(const std::string& host, int32_t port) {
  return (IsIPv6Address(host) ? "[" + WithoutBrackets(host) + "]" : host) + ":" + std::to_string(port);
}

TSendJob::TSendJob(TQuilletForm& form, TActivityLog& log, const TAppState& state, TClock& clock,
                   TStopToken stop)
    : Form_(&form),
      Log_(log),
      State_(state),
      Clock_(clock),
      MessageIdUniquePart_(NewMessageIdUniquePart) {
  idSMTP_.SetStopToken(std::move(stop));
  // One TLS context for the run, made on its first handshake.
  idSMTP_.SetTLSContext(std::make_shared<TIdTLSContext>());
  idSMTP_.SetAuthenticationType(TAuthenticationType::atLogin);
  idSMTP_.SetMaxLineAction(TIdMaxLineAction::maException);
  idSMTP_.SetPort(DefaultSmtpPort);
  idSMTP_.SetMailAgent("agent");
}

TAttemptResult TSendJob::SendAttempt() {
  TAttemptResult result;
  TSendSettings settings;
  TLoginSettings login;
  try {
    settings = ReadSendSettings(*Form_, State_.TlsSetting, Timeouts_);
    login = ReadLoginSettings(State_.AuthSetting, State_.PassCommand, State_.OAuthKeys,
                              settings.User);
  } catch (const ESendSettingError& e) {
    Log_.LogLine("! " + ControlsToBlanks(e.what()));
    result.Outcome = TAttemptOutcome::aoSettingError;
    Tally(result);
    return result;
  }
  result.Server = ServerText(settings.Host, settings.Port);
  // A token may expire between attempts: the command is asked at each one. When it fails, the
  // attempt fails as one that found no server: the schedule goes on, unless no attempt can
  // change it. Without a user there is no login, and nothing to ask it for.
  if (!login.PassCommand.empty() && !settings.User.empty()) {
    TPassCommandAnswer answer = RunPassCommand(
        login.PassCommand, settings.Timeouts.PassCommandMs, idSMTP_.StopToken());
    settings.Password = std::move(answer.Password);
    if (!answer.Failure.empty()) {
      Log_.LogLine("! " + answer.Failure);
      result.Outcome = idSMTP_.StopToken().StopRequested() ? TAttemptOutcome::aoStopped
                       : answer.SettingError               ? TAttemptOutcome::aoSettingError
                                                           : TAttemptOutcome::aoTemporary;
      Tally(result);
      return result;
    }
  }
  // An OAuth token from the token service, at the same point (AttemptToken.h).
  std::optional<TAttemptToken> token;
  if (login.OAuth && !settings.User.empty()) {
    token.emplace(*login.OAuth, TTokenStore(State_.TokenFolder, State_.SettingsFile),
                  TokenServices_, idSMTP_.StopToken());
    const TAttemptTokenResult got = token->Get();
    for (const std::string& line : got.Lines) Log_.LogLine(line);
    if (!got.Usable) {
      result.Outcome = got.Outcome;
      Tally(result);
      return result;
    }
    settings.Password = got.Token;
  }

  TTransactionReport report;
  std::optional<TDeliveryStatus> failure;
  bool open = false;
  try {
    // Composed once for the run: every attempt sends the same bytes, Message-ID and Date and
    // all; in the window each attempt is a new message from the fields as they are.
    // Before the message is composed: its Message-ID may name this host by its full name.
    LookUpGreetingName();
    if (State_.WindowMode || !Run_) {
      Run_.reset();
      if (Body_) settings.Body = std::move(*Body_);
      try {
        Run_ = ComposeRunMessage(settings);
      } catch (...) {
        if (Body_) Body_ = std::move(settings.Body);  // for the next attempt
        throw;
      }
      Body_.reset();
    }

    idSMTP_.SetHost(settings.Host);
    idSMTP_.SetPort(settings.Port);
    idSMTP_.SetUsername(settings.User);
    idSMTP_.SetPassword(settings.Password);
    idSMTP_.SetLoginMechanism(login.Mechanism);
    idSMTP_.SetTLSMode(settings.Tls);
    idSMTP_.SetReadTimeout(settings.Timeouts.ReadMs);
    idSMTP_.SetWriteTimeout(settings.Timeouts.WriteMs);

    result.Tried = Run_->Message.Envelope.WaitingCount();
    for (;;) {
      try {
        idSMTP_.OpenSession(TDeadline::InOrNone(settings.Timeouts.ConnectMs));
        open = true;
        const std::unique_ptr<TByteSource> bytes = Run_->Message.OpenBytes();
        idSMTP_.SendEnvelope(Run_->Message.Envelope, *bytes, report);
        break;
      } catch (const EIdSMTPReplyError& e) {
        // A saved token refused for good may have been revoked before its time: a new one from
        // the token service, once, and the login again. Nothing was sent before the login.
        if (e.Step != TSMTPStep::ssLogin || !e.ForGood() || !token || !token->CanRenew()) throw;
        CloseQuietly();
        open = false;
        Log_.LogLine("Status : OAuth : the server refused the saved token; getting a new one.");
        const TAttemptTokenResult got = token->Renew();
        for (const std::string& line : got.Lines) Log_.LogLine(line);
        if (!got.Usable) {
          result.Outcome = got.Outcome;
          Tally(result);
          return result;
        }
        idSMTP_.SetPassword(got.Token);
      }
    }
  } catch (...) {
    // What happened, recorded where it happened; what follows from it is a lookup.
    failure = FailureStatus(std::current_exception(), idSMTP_);
  }
  // Said once a run: the transactions that follow are the server's rule, not a failure.
  if (report.RecipientLimit > 0 && !RecipientLimitTold_) {
    RecipientLimitTold_ = true;
    Log_.LogLine(Format("Status : the server takes %d recipients per message", report.RecipientLimit));
  }
  result.DeliveredNow = report.Count(TRecipientState::rsDelivered);
  if (result.DeliveredNow > 0) Log_.LogLine("> Sending : " + Run_->SendingText);

  std::vector<std::string> errorLines;
  const bool multiple = Run_ && Run_->Message.Envelope.Recipients.size() > 1;
  for (const TRecipientReport& r : report.Recipients) {
    if (r.State == TRecipientState::rsDelivered) continue;
    const std::vector<std::string> lines = PeerTextLines(r.Reply.Text);
    const std::string& address = Run_->Message.Envelope.Recipients[r.Index].Address;
    for (size_t i = 0; i < lines.size(); ++i)
      errorLines.push_back(i == 0 && multiple ? "! RCPT " + ControlsToBlanks(address) + ": " +
                                                    std::to_string(r.Reply.ReplyCode) + " " + lines[i]
                                              : "! " + lines[i]);
  }
  const TAttemptOutcome ended = failure ? OutcomeOf(*failure) : TAttemptOutcome::aoDelivered;
  if (failure)
    for (const std::string& line : ErrorLines(*failure)) errorLines.push_back(line);

  if (open) {
    // Closed before the errors are told. The failure that ended the delivery is the one the log
    // names: a QUIT that fails on a connection it broke (a reset) would hide it.
    try {
      idSMTP_.CloseSession();
    } catch (...) {
      // The server has taken the message: whatever the close does now, sending it again would
      // deliver it twice.
      if (!failure && report.Count(TRecipientState::rsDelivered) > 0)
        Log_.LogLine("Status : Delivered, but the close failed: " +
                     OneLine(FailureStatus(std::current_exception(), idSMTP_)));
    }
  }

  if (Run_) {
    TEnvelope& envelope = Run_->Message.Envelope;
    ApplyReport(envelope, report);
    // The message itself refused for good: nobody left waiting will get it.
    if (failure && ended == TAttemptOutcome::aoRefused) RefuseWaiting(envelope, *failure);
  }
  Tally(result);
  if (failure && (ended != TAttemptOutcome::aoRefused || !Run_))
    result.Outcome = ended;
  else if (Run_->Message.Envelope.WaitingCount() > 0)
    result.Outcome = TAttemptOutcome::aoTemporary;
  else if (result.Refused > 0)
    result.Outcome = TAttemptOutcome::aoRefused;
  else
    result.Outcome = TAttemptOutcome::aoDelivered;
  if (result.Outcome == TAttemptOutcome::aoLoginRefused) result.LoginUser = settings.User;
  if (result.Outcome == TAttemptOutcome::aoRefused ||
      result.Outcome == TAttemptOutcome::aoLoginRefused)
    errorLines.push_back("! No further attempt: the server refused this for good.");
  for (const std::string& line : errorLines) Log_.LogLine(line);
  return result;
}

void TSendJob::Tally(TAttemptResult& result) const {
  if (!Run_) return;
  const TEnvelope& envelope = Run_->Message.Envelope;
  result.Recipients = static_cast<int>(envelope.Recipients.size());
  result.Delivered = envelope.Count(TRecipientState::rsDelivered);
  result.Refused = envelope.Count(TRecipientState::rsRefusedForGood);
}

TSendJob::TRunMessage TSendJob::ComposeRunMessage(TSendSettings& settings) {
  TIdMessage message;
  message.ResetMessage();
  message.SetClock(&Clock_);
  message.From() = settings.Sender;
  message.Recipients() = settings.Recipients;
  message.SetSubject(settings.Subject);
  message.SetEncoding(TIdMessageEncoding::meMIME);
  const std::string messageId =
      MessageIdFor(MessageIdUniquePart_(), settings.Sender.Address(), idSMTP_.HeloName());
  const TDateTime date = Clock_.Now();
  message.SetMsgId(messageId);
  message.SetDate(date);
  TRunMessage run;
  run.SendingText = BodyLogText(settings.Body);
  TStringByteSink sink;
  // Room the bytes never grow past, so that a large body is never copied to a larger place as
  // they grow: three octets for a byte at most (a quoted-printable escape, or a lone LF that
  // becomes CR LF), a soft line break every 76, and the header block. What they do not take is
  // address space only, never touched.
  const size_t body = settings.Body.size();
  sink.Reserve(3 * body + body / 25 + 64 * 1024);
  // Held once: the message takes the settings' copy and encodes it as it is composed.
  SetTextBody(message, std::move(settings.Body));
  // After the body's own extra headers, where the session used to put it.
  message.ExtraHeaders().SetHeader("X-Mailer", idSMTP_.MailAgent());
  try {
    ComposeMessage(message, sink);
  } catch (...) {
    settings.Body = message.BodyText();  // the caller may need it again
    throw;
  }
  run.Message.Envelope = EnvelopeOf(message);
  run.Message.MessageId = messageId;
  run.Message.Date = date;
  run.Message.Bytes = sink.TakeBytes();
  return run;
}

void TSendJob::CloseQuietly() {
  try {
    idSMTP_.CloseSession();
  } catch (...) {
    // The session ends either way; what counts is the login that follows.
  }
}

void TSendJob::LookUpGreetingName() {
  if (GreetingNameLooked_ || !idSMTP_.HeloName().empty()) return;
  GreetingNameLooked_ = true;
  // A name known without the resolver costs no wait on a silent name server.
  if (std::string known = GreetingNameWithoutLookup(); !known.empty()) {
    idSMTP_.SetHeloName(known);
    return;
  }
  // Relays refuse a greeting with a bare host name; without a fully qualified one the session
  // names its address instead.
  auto name = std::make_shared<std::string>();
  if (RunDetachedWithin([name] { *name = LocalFullyQualifiedName(); },
                        TDeadline::In(GreetingNameLookupMs), idSMTP_.StopToken()))
    idSMTP_.SetHeloName(*name);
}

}  // namespace quillet
