#include "app/SendJob.h"

#include <exception>
#include <new>

#include "message/IdMessage.h"
#include "message/TextBody.h"
#include "net/IdRFCReply.h"
#include "net/IdIOHandlerSocket.h"
#include "net/IdStack.h"
#include "net/IdTCPClient.h"
#include "platform/Format.h"
#include "platform/PasswordProtection.h"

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

int32_t PortFromText(const std::string& text) {
  int32_t port = 0;
  if (!TryStrToInt(text, port) || port < 1 || port > 65535) return DefaultSmtpPort;
  return port;
}

bool TLSModeFromText(const std::string& text, TTLSMode& mode) {
  const std::pair<const char*, TTLSMode> names[] = {
      {"", TTLSMode::tmAuto}, {"auto", TTLSMode::tmAuto}, {"required", TTLSMode::tmRequired},
      {"off", TTLSMode::tmOff}};
  for (const auto& [name, value] : names) {
    if (SameText(text, name)) {
      mode = value;
      return true;
    }
  }
  return false;
}

TSendJob::TSendJob(TQuilletForm& form, TActivityLog& log, const TAppState& state)
    : Form_(form), Log_(log), State_(state) {
  idSMTP_.SetAuthenticationType(TAuthenticationType::atLogin);
  idSMTP_.SetMaxLineAction(TIdMaxLineAction::maException);
  idSMTP_.SetPort(DefaultSmtpPort);
}

bool TSendJob::SendAttempt() {
  TTLSMode tlsMode;
  if (!TLSModeFromText(State_.TlsSetting, tlsMode)) {
    Log_.LogLine("! Setting Tls=\"" + State_.TlsSetting + "\" is not auto, required or off.");
    return false;
  }
  // Never the sealed text in place of a password that cannot be opened.
  const TStoredPassword password = OpenStoredPassword(Form_.FieldText(TSetting::Pass));
  if (!password.Usable) {
    Log_.LogLine("! The stored password cannot be read by this user: " + password.Problem +
                 "; enter it again in the settings window.");
    return false;
  }

  std::string errorText;
  bool success = false;
  try {
    TIdMessage message;
    message.ResetMessage();
    message.From().SetAddress(Form_.FieldText(TSetting::From));
    message.Recipients().AddItem().SetAddress(Form_.FieldText(TSetting::To));
    message.SetSubject(Form_.FieldText(TSetting::Subj));
    message.Body().SetText(Form_.FieldText(TSetting::Body));
    message.SetEncoding(TIdMessageEncoding::meMIME);
    EncodeTextBody(message);

    idSMTP_.SetMailAgent("agent");
    idSMTP_.SetHost(Form_.FieldText(TSetting::Host));
    idSMTP_.SetPort(PortFromText(Form_.FieldText(TSetting::Port)));
    idSMTP_.SetUsername(Form_.FieldText(TSetting::User));
    idSMTP_.SetPassword(password.Password);
    idSMTP_.SetTLSMode(tlsMode);
    idSMTP_.SetReadTimeout(Timeouts_.ReadMs);
    idSMTP_.SetWriteTimeout(Timeouts_.WriteMs);

    idSMTP_.OpenSession(Timeouts_.ConnectMs);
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
