#include "app/SendJob.h"

#include <exception>

#include "message/IdMessage.h"
#include "message/MessageId.h"
#include "message/TextBody.h"
#include "net/IdRFCReply.h"
#include "net/IdIOHandlerSocket.h"
#include "net/IdStack.h"
#include "platform/Format.h"

namespace quillet {
namespace {

// Socket error texts carry a line break between number and text; the log keeps one line.
std::string ControlsToBlanks(std::string text) {
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 32) c = ' ';
  return text;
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
      // Closed before the error goes on; an error of the close replaces the first one.
      idSMTP_.CloseSession();
      throw;
    }
    idSMTP_.CloseSession();
    success = true;
  } catch (const EIdSocketError& e) {
    errorText = "! " + ControlsToBlanks(e.what());
  } catch (const EIdProtocolReplyError& e) {
    errorText = "! " + std::string(e.what());
  } catch (const EIdTLSError& e) {
    errorText = "! " + ControlsToBlanks(e.what());
  } catch (const EIdConnectTimeout& e) {
    errorText = "! " + std::string(e.what());
  } catch (const EIdReadTimeout& e) {
    errorText = "! " + std::string(e.what());
  } catch (...) {
    // Among these: the server hanging up, an over-long reply line.
    errorText = "! Else exception";
  }
  if (!errorText.empty()) Log_.LogLine(errorText);
  return success && errorText.empty();
}

}  // namespace quillet
