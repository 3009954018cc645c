#include "app/SendJob.h"

#include <exception>
#include <new>
#include <utility>
#include <vector>

#include "message/IdMessage.h"
#include "message/MessageId.h"
#include "message/TextBody.h"
#include "net/IdRFCReply.h"
#include "net/IdIOHandlerSocket.h"
#include "net/IdStack.h"
#include "net/IdTCPClient.h"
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

}  // namespace

TSendJob::TSendJob(TQuilletForm& form, TActivityLog& log, const TAppState& state,
                   TStopToken stop)
    : Form_(form), Log_(log), State_(state), MessageIdUniquePart_(NewMessageIdUniquePart) {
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
  try {
    settings = ReadSendSettings(Form_, State_.TlsSetting, Timeouts_);
  } catch (const ESendSettingError& e) {
    Log_.LogLine("! " + ControlsToBlanks(e.what()));
    result.Outcome = TAttemptOutcome::aoSettingError;
    return result;
  }
  result.Recipients = settings.Recipients.Count();

  std::vector<std::string> errorLines;
  try {
    if (State_.WindowMode || MessageId_.empty())
      MessageId_ = MessageIdFor(MessageIdUniquePart_(), settings.From, idSMTP_.LocalName());

    TIdMessage message;
    message.ResetMessage();
    message.From().SetAddress(settings.From);
    message.Recipients() = settings.Recipients;
    message.SetSubject(settings.Subject);
    message.SetEncoding(TIdMessageEncoding::meMIME);
    message.SetMsgId(MessageId_);
    // Held once: the message takes the attempt's copy and encodes it as it goes out.
    SetTextBody(message, std::move(settings.Body));

    idSMTP_.SetMailAgent("agent");
    idSMTP_.SetHost(settings.Host);
    idSMTP_.SetPort(settings.Port);
    idSMTP_.SetUsername(settings.User);
    idSMTP_.SetPassword(settings.Password);
    idSMTP_.SetTLSMode(settings.Tls);
    idSMTP_.SetReadTimeout(settings.Timeouts.ReadMs);
    idSMTP_.SetWriteTimeout(settings.Timeouts.WriteMs);

    idSMTP_.OpenSession(settings.Timeouts.ConnectMs);
    try {
      idSMTP_.DeliverMessage(message);
      Log_.LogLine("> Sending : " + BodyLogText(message.BodyText()));
    } catch (...) {
      // Closed before the error goes on. The failure that ended the delivery is the one the
      // log must name: a QUIT that fails on a connection it broke (a reset) would hide it.
      try {
        idSMTP_.CloseSession();
      } catch (...) {
      }
      throw;
    }
    // The server has taken the message: whatever the close does now, sending it again would
    // deliver it twice.
    try {
      idSMTP_.CloseSession();
    } catch (...) {
      Log_.LogLine("Status : Delivered, but the close failed: " +
                   OneLine(Classify(std::current_exception(), idSMTP_)));
    }
    result.Outcome = TAttemptOutcome::aoDelivered;
    result.Delivered = result.Recipients;
  } catch (...) {
    const TFailure failure = Classify(std::current_exception(), idSMTP_);
    errorLines = ErrorLines(failure);
    result.Outcome = failure.Outcome;
    if (failure.Outcome == TAttemptOutcome::aoRefused) result.Refused = result.Recipients;
    if (result.Final()) errorLines.push_back("! No further attempt: the server refused this for good.");
  }
  for (const std::string& line : errorLines) Log_.LogLine(line);
  return result;
}

}  // namespace quillet
