#include "app/SendJob.h"

#include <exception>
#include <vector>

#include "message/IdMessage.h"
#include "message/TextBody.h"
#include "net/IdRFCReply.h"
#include "net/IdIOHandlerSocket.h"
#include "net/IdStack.h"
#include "platform/Format.h"

namespace quillet {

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

  std::vector<std::string> errorLines;
  // A server's text may hold several lines and any byte: each line gets its own "! ", so none
  // can pass for a line of the program's own.
  const auto peerError = [&](const EIdException& e) {
    for (const std::string& line : PeerTextLines(e.Message())) errorLines.push_back("! " + line);
  };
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
    idSMTP_.SetPassword(Form_.FieldText(TSetting::Pass));
    idSMTP_.SetTLSMode(tlsMode);
    idSMTP_.SetReadTimeout(Timeouts_.ReadMs);
    idSMTP_.SetWriteTimeout(Timeouts_.WriteMs);

    idSMTP_.OpenSession(Timeouts_.ConnectMs);
    try {
      idSMTP_.DeliverMessage(message);
      Log_.LogLine("> Sending : " + Form_.FieldText(TSetting::Body));
    } catch (...) {
      // Closed before the error goes on; an error of the close replaces the first one.
      idSMTP_.CloseSession();
      throw;
    }
    idSMTP_.CloseSession();
    success = true;
  } catch (const EIdSocketError& e) {
    // Its text carries a line break between number and text; the log keeps one line.
    errorLines = {"! " + ControlsToBlanks(e.Message())};
  } catch (const EIdProtocolReplyError& e) {
    peerError(e);
  } catch (const EIdTLSError& e) {
    peerError(e);
  } catch (const EIdConnectTimeout& e) {
    errorLines = {"! " + e.Message()};
  } catch (const EIdReadTimeout& e) {
    errorLines = {"! " + e.Message()};
  } catch (...) {
    // Among these: the server hanging up, an over-long reply line.
    errorLines = {"! Else exception"};
  }
  for (const std::string& line : errorLines) Log_.LogLine(line);
  return success && errorLines.empty();
}

}  // namespace quillet
