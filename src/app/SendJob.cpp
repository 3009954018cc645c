#include "app/SendJob.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>
#include <utility>
#include <vector>

#include "message/IdMessage.h"
#include "message/MessageId.h"
#include "message/TextBody.h"
#include "net/IdDetachedWork.h"
#include "net/IdRFCReply.h"
#include "net/IdIOHandlerSocket.h"
#include "net/IdStack.h"
#include "net/IdTCPClient.h"
#include "platform/CommandRunner.h"
#include "platform/Format.h"

namespace quillet {
namespace {

// What went wrong: the one place that maps error classes to what the log says. Errors with
// a line of their own ("! " + their message) keep it; every other failure gets a cause in
// plain words after "! Else exception: ", so none is left without one.
struct TFailure {
  bool OwnLine;
  std::string Cause;
  bool PeerText = false;  // Cause is a server's text: any bytes, maybe several lines
  TAttemptOutcome Outcome = TAttemptOutcome::aoTemporary;
};

// The plain cause of a connection the server broke off, with the 421 that may say why
// (RFC 5321 section 3.8).
std::string BrokenOff(const TIdSMTP& client, const char* what) {
  return std::string("the server ") + what + " the connection" +
         (client.LastReply().NumericCode() == 421 ? " after reply 421." : ".");
}

TFailure Classify(const std::exception_ptr& error, const TIdSMTP& client) {
  try {
    std::rethrow_exception(error);
  } catch (const EIdSocketError& e) {
    // A write into a connection the server has closed: say what the server did.
    if (e.ErrorNumber == WSAESHUTDOWN) return {false, BrokenOff(client, "closed")};
    return {true, ControlsToBlanks(e.Message())};  // number and text, on one line
  } catch (const EIdSMTPReplyError& e) {
    // A 5xx reply to the login or to the message is the server's last word on it (RFC 5321
    // section 4.2.1): trying again would only be refused again, or lock the account.
    TAttemptOutcome outcome = TAttemptOutcome::aoTemporary;
    if (e.ReplyCode >= 500 && e.ReplyCode <= 599)
      outcome = e.Step == TSMTPStep::ssLogin ? TAttemptOutcome::aoLoginRefused
                                             : TAttemptOutcome::aoRefused;
    return {true, e.Message(), true, outcome};
  } catch (const EIdProtocolReplyError& e) {
    return {true, e.Message(), true};
  } catch (const EIdTLSError& e) {
    return {true, e.Message(), true};
  } catch (const EIdConnectTimeout& e) {
    return {true, e.Message()};
  } catch (const EIdReadTimeout& e) {
    return {true, e.Message()};
  } catch (const EIdReplyTooLong& e) {
    return {true, e.Message()};
  } catch (const EIdLoginNotOffered& e) {
    // What the settings ask for cannot be had of this server: no attempt changes that.
    return {true, e.Message(), false, TAttemptOutcome::aoSettingError};
  } catch (const EIdLoginInPlainText& e) {
    return {true, e.Message(), false, TAttemptOutcome::aoSettingError};
  } catch (const EIdAttemptStopped& e) {
    return {true, e.Message(), false, TAttemptOutcome::aoStopped};
  } catch (const EIdConnClosedGracefully&) {
    return {false, BrokenOff(client, "closed")};
  } catch (const EIdReadLnMaxLineLengthExceeded&) {
    return {false, Format("reply line longer than %d bytes.", client.MaxLineLength())};
  } catch (const EIdNotConnected&) {
    return {false, "the connection is not open."};
  } catch (const EIdClosedSocket&) {
    return {false, "the connection was closed."};
  } catch (const EIdAlreadyConnected&) {
    return {false, "the connection was still open."};
  } catch (const std::bad_alloc&) {
    return {false, "out of memory."};
  } catch (const std::exception& e) {
    const std::string text = ControlsToBlanks(e.what());
    return {false, text.empty() ? "an error without a description." : text};
  } catch (...) {
    return {false, "an error without a description."};
  }
}

// The log lines of a failure. A server's text may hold several lines and any byte: each line
// gets its own "! ", so none can pass for a line of the program's own.
std::vector<std::string> ErrorLines(const TFailure& failure) {
  if (!failure.OwnLine) return {"! Else exception: " + failure.Cause};
  std::vector<std::string> lines;
  for (const std::string& line : PeerTextLines(failure.Cause)) lines.push_back("! " + line);
  return lines;
}

// The failure as one line of text, for a status line.
std::string OneLine(const TFailure& failure) {
  std::string text;
  for (const std::string& line : PeerTextLines(failure.Cause))
    text += (text.empty() ? "" : " ") + line;
  return text;
}

// The first line of what the password command printed, without its line end; or nothing, with
// failure saying in one line what went wrong: how it ended and the first line of what it wrote
// on standard error, inert.
std::string RunPassCommand(const std::string& command, int timeoutMs, const TStopToken& stop,
                           std::string& failure) {
  TCommandLimits limits;
  limits.TimeoutMs = timeoutMs;
  const TCommandResult r = RunCommand(command, limits, stop);
  const std::string said = r.Errors.substr(0, r.Errors.find('\n'));
  const std::string because = said.empty() ? "" : ": " + ControlsToBlanks(said);
  using TEnd = TCommandResult::TEnd;
  switch (r.End) {
    case TEnd::ceNotStarted:
      failure = "PassCommand cannot be run: " + r.Problem + ".";
      return {};
    case TEnd::ceTimedOut:
      failure = "PassCommand gave no answer within " + DurationText(timeoutMs) + because;
      return {};
    case TEnd::ceOutputTooLarge:
      failure = Format("PassCommand printed more than %d bytes", limits.MaxOutputBytes) + because;
      return {};
    case TEnd::ceStopped:
      failure = EIdAttemptStopped().Message();
      return {};
    case TEnd::ceSignalled:
      failure = Format("PassCommand was ended by signal %d (%s)", r.Status, ::strsignal(r.Status)) +
                because;
      return {};
    case TEnd::ceExited:
      if (r.Status != 0) {
        failure = Format("PassCommand ended with exit status %d", r.Status) + because;
        return {};
      }
      break;
  }
  std::string first = r.Output.substr(0, r.Output.find('\n'));
  if (!first.empty() && first.back() == '\r') first.pop_back();
  if (first.empty()) failure = "PassCommand printed nothing" + because;
  return first;
}

}  // namespace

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
}

TAttemptResult TSendJob::SendAttempt() {
  TAttemptResult result;
  TSendSettings settings;
  TLoginSettings login;
  try {
    settings = ReadSendSettings(*Form_, State_.TlsSetting, Timeouts_);
    login = ReadLoginSettings(State_.AuthSetting, State_.PassCommand, State_.OAuthKeys,
                              settings.User, State_.SettingsFile);
  } catch (const ESendSettingError& e) {
    Log_.LogLine("! " + ControlsToBlanks(e.what()));
    result.Outcome = TAttemptOutcome::aoSettingError;
    return result;
  }
  // A token may expire between attempts: the command is asked at each one. When it fails, the
  // attempt fails as one that found no server: the schedule goes on. Without a user there is no
  // login, and nothing to ask it for.
  if (!login.PassCommand.empty() && !settings.User.empty()) {
    std::string failure;
    settings.Password = RunPassCommand(login.PassCommand, settings.Timeouts.PassCommandMs,
                                       idSMTP_.StopToken(), failure);
    if (!failure.empty()) {
      Log_.LogLine("! " + failure);
      return EndedBeforeConnecting(idSMTP_.StopToken().StopRequested()
                                       ? TAttemptOutcome::aoStopped
                                       : TAttemptOutcome::aoTemporary);
    }
  }
  // An OAuth token from the token service, at the same point (AttemptToken.h).
  std::optional<TAttemptToken> token;
  if (login.OAuth && !settings.User.empty()) {
    token.emplace(*login.OAuth, TTokenStore(State_.TokenFolder, State_.SettingsFile),
                  TokenServices_, idSMTP_.StopToken());
    const TAttemptTokenResult got = token->Get();
    for (const std::string& line : got.Lines) Log_.LogLine(line);
    if (!got.Usable) return EndedBeforeConnecting(got.Outcome);
    settings.Password = got.Token;
  }

  if (State_.WindowMode || !Run_) {
    TRunMessage run;
    run.MessageId =
        MessageIdFor(MessageIdUniquePart_(), settings.Sender.Address(), idSMTP_.LocalName());
    run.Date = Clock_.Now();
    run.Recipients = settings.Recipients.Count();
    for (int i = 0; i < settings.Recipients.Count(); ++i)
      run.Waiting.push_back(settings.Recipients.ItemAt(i).Address());
    Run_ = std::move(run);
  }

  TIdDeliveryReport report;
  std::exception_ptr failure;
  bool open = false;
  TIdMessage message;
  try {
    message.ResetMessage();
    message.SetClock(&Clock_);
    message.From() = settings.Sender;
    message.Recipients() = settings.Recipients;
    message.SetSubject(settings.Subject);
    message.SetEncoding(TIdMessageEncoding::meMIME);
    message.SetMsgId(Run_->MessageId);
    message.SetDate(Run_->Date);
    // Held once: the message takes the attempt's copy and encodes it as it goes out.
    SetTextBody(message, std::move(settings.Body));

    idSMTP_.SetMailAgent("agent");
    idSMTP_.SetHost(settings.Host);
    idSMTP_.SetPort(settings.Port);
    idSMTP_.SetUsername(settings.User);
    idSMTP_.SetPassword(settings.Password);
    idSMTP_.SetLoginMechanism(login.Mechanism);
    idSMTP_.SetTLSMode(settings.Tls);
    idSMTP_.SetReadTimeout(settings.Timeouts.ReadMs);
    idSMTP_.SetWriteTimeout(settings.Timeouts.WriteMs);

    LookUpGreetingName();
    for (;;) {
      try {
        idSMTP_.OpenSession(settings.Timeouts.ConnectMs);
        open = true;
        idSMTP_.DeliverTo(message, Run_->Waiting, report);
        break;
      } catch (const EIdSMTPReplyError& e) {
        // A saved token refused for good may have been revoked before its time: a new one from
        // the token service, once, and the login again. Nothing was sent before the login.
        if (e.Step != TSMTPStep::ssLogin || e.ReplyCode < 500 || !token || !token->CanRenew())
          throw;
        CloseQuietly();
        open = false;
        Log_.LogLine("Status : OAuth : the server refused the saved token; getting a new one.");
        const TAttemptTokenResult got = token->Renew();
        for (const std::string& line : got.Lines) Log_.LogLine(line);
        if (!got.Usable) return EndedBeforeConnecting(got.Outcome);
        idSMTP_.SetPassword(got.Token);
      }
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (!report.Delivered.empty()) Log_.LogLine("> Sending : " + BodyLogText(message.BodyText()));

  std::vector<std::string> errorLines;
  const bool multiple = Run_->Recipients > 1;
  for (const TIdRecipientRefusal& refusal : report.Refused) {
    const std::vector<std::string> lines = PeerTextLines(refusal.Text);
    for (size_t i = 0; i < lines.size(); ++i)
      errorLines.push_back(i == 0 && multiple ? "! RCPT " + ControlsToBlanks(refusal.Address) + ": " +
                                                    std::to_string(refusal.Code) + " " + lines[i]
                                              : "! " + lines[i]);
  }
  TFailure ended{true, {}};
  if (failure) {
    ended = Classify(failure, idSMTP_);
    for (const std::string& line : ErrorLines(ended)) errorLines.push_back(line);
  }

  if (open) {
    // Closed before the errors are told. The failure that ended the delivery is the one the log
    // names: a QUIT that fails on a connection it broke (a reset) would hide it.
    try {
      idSMTP_.CloseSession();
    } catch (...) {
      // The server has taken the message: whatever the close does now, sending it again would
      // deliver it twice.
      if (!failure && !report.Delivered.empty())
        Log_.LogLine("Status : Delivered, but the close failed: " +
                     OneLine(Classify(std::current_exception(), idSMTP_)));
    }
  }

  Account(report, failure && ended.Outcome == TAttemptOutcome::aoRefused);
  result.Recipients = Run_->Recipients;
  result.Delivered = Run_->Delivered;
  result.Refused = Run_->RefusedForGood;
  if (failure && ended.Outcome != TAttemptOutcome::aoRefused)
    result.Outcome = ended.Outcome;
  else if (!Run_->Waiting.empty())
    result.Outcome = TAttemptOutcome::aoTemporary;
  else if (Run_->RefusedForGood > 0)
    result.Outcome = TAttemptOutcome::aoRefused;
  else
    result.Outcome = TAttemptOutcome::aoDelivered;
  if (result.Outcome == TAttemptOutcome::aoRefused ||
      result.Outcome == TAttemptOutcome::aoLoginRefused)
    errorLines.push_back("! No further attempt: the server refused this for good.");
  for (const std::string& line : errorLines) Log_.LogLine(line);
  return result;
}

TAttemptResult TSendJob::EndedBeforeConnecting(TAttemptOutcome outcome) const {
  TAttemptResult result;
  result.Outcome = outcome;
  if (Run_) {
    result.Recipients = Run_->Recipients;
    result.Delivered = Run_->Delivered;
    result.Refused = Run_->RefusedForGood;
  }
  return result;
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
  // Relays refuse a greeting with a bare host name; without a fully qualified one the session
  // names its address instead.
  auto name = std::make_shared<std::string>();
  if (RunDetachedWithin([name] { *name = LocalFullyQualifiedName(); },
                        TDeadline::In(GreetingNameLookupMs), idSMTP_.StopToken()))
    idSMTP_.SetHeloName(*name);
}

void TSendJob::Account(const TIdDeliveryReport& report, bool messageRefusedForGood) {
  TRunMessage& run = *Run_;
  const auto drop = [&run](const std::string& address) {
    const auto it = std::find(run.Waiting.begin(), run.Waiting.end(), address);
    if (it == run.Waiting.end()) return false;
    run.Waiting.erase(it);
    return true;
  };
  for (const std::string& address : report.Delivered)
    if (drop(address)) ++run.Delivered;
  for (const TIdRecipientRefusal& refusal : report.Refused)
    if (refusal.ForGood() && drop(refusal.Address)) ++run.RefusedForGood;
  // The message itself refused for good: nobody left waiting will get it.
  if (messageRefusedForGood) {
    run.RefusedForGood += static_cast<int>(run.Waiting.size());
    run.Waiting.clear();
  }
}

}  // namespace quillet
