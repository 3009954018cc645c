#include "app/SendJob.h"

#include <exception>
#include <new>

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

// Socket error texts carry a line break between number and text; the log keeps one line.
std::string ControlsToBlanks(std::string text) {
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 32) c = ' ';
  return text;
}

// What went wrong: the one place that maps error classes to what the log says. Errors with
// a line of their own ("! " + their message) keep it; every other failure gets a cause in
// plain words after "! Else exception: ", so none is left without one.
struct TFailure {
  bool OwnLine;
  std::string Cause;
};

TFailure Classify(const std::exception_ptr& error, const TIdSMTP& client) {
  try {
    std::rethrow_exception(error);
  } catch (const EIdSocketError& e) {
    return {true, ControlsToBlanks(e.what())};
  } catch (const EIdProtocolReplyError& e) {
    return {true, e.what()};  // the server's lines, each with its CR LF
  } catch (const EIdTLSError& e) {
    return {true, ControlsToBlanks(e.what())};
  } catch (const EIdConnectTimeout& e) {
    return {true, e.what()};
  } catch (const EIdReadTimeout& e) {
    return {true, e.what()};
  } catch (const EIdReplyTooLong& e) {
    return {true, e.what()};
  } catch (const EIdAttemptStopped& e) {
    return {true, e.what()};
  } catch (const EIdConnClosedGracefully&) {
    // A 421 says why (RFC 5321 section 3.8).
    if (client.LastReply().NumericCode() == 421)
      return {false, "the server closed the connection after reply 421."};
    return {false, "the server closed the connection."};
  } catch (const EIdReadLnMaxLineLengthExceeded&) {
    return {false, Format("reply line longer than %d bytes.", client.MaxLineLength())};
  } catch (const EIdNotConnected&) {
    return {false, "the connection is not open."};
  } catch (const EIdClosedSocket&) {
    return {false, "the connection was closed."};
  } catch (const EIdAlreadyConnected&) {
    return {false, "the connection was still open."};
  } catch (const EIdConnectException& e) {
    return {false, "the connect failed: " + ControlsToBlanks(e.what())};
  } catch (const std::bad_alloc&) {
    return {false, "out of memory."};
  } catch (const std::exception& e) {
    const std::string text = ControlsToBlanks(e.what());
    return {false, text.empty() ? "an error without a description." : text};
  } catch (...) {
    return {false, "an error without a description."};
  }
}

std::string ErrorLine(const TFailure& failure) {
  return (failure.OwnLine ? "! " : "! Else exception: ") + failure.Cause;
}

}  // namespace

TSendJob::TSendJob(TQuilletForm& form, TActivityLog& log, const TAppState& state)
    : Form_(form), Log_(log), State_(state), MessageIdUniquePart_(NewMessageIdUniquePart) {
  idSMTP_.SetAuthenticationType(TAuthenticationType::atLogin);
  idSMTP_.SetMaxLineAction(TIdMaxLineAction::maException);
  idSMTP_.SetPort(DefaultSmtpPort);
}

bool TSendJob::SendAttempt() {
  TSendSettings settings;
  try {
    settings = ReadSendSettings(Form_, State_.TlsSetting, Timeouts_);
  } catch (const ESendSettingError& e) {
    Log_.LogLine("! " + std::string(e.what()));
    return false;
  }

  std::string errorText;
  bool success = false;
  try {
    if (State_.WindowMode || MessageId_.empty())
      MessageId_ = MessageIdFor(MessageIdUniquePart_(), settings.From, idSMTP_.LocalName());

    TIdMessage message;
    message.ResetMessage();
    message.From().SetAddress(settings.From);
    message.Recipients() = settings.Recipients;
    message.SetSubject(settings.Subject);
    message.Body().SetText(settings.Body);
    message.SetEncoding(TIdMessageEncoding::meMIME);
    message.SetMsgId(MessageId_);
    EncodeTextBody(message);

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
      Log_.LogLine("> Sending : " + Form_.FieldText(TSetting::Body));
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
                   Classify(std::current_exception(), idSMTP_).Cause);
    }
    success = true;
  } catch (...) {
    errorText = ErrorLine(Classify(std::current_exception(), idSMTP_));
  }
  if (!errorText.empty()) Log_.LogLine(errorText);
  return success && errorText.empty();
}

}  // namespace quillet
