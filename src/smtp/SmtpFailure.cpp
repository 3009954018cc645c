#include "smtp/SmtpFailure.h"

#include <new>
#include <string>

#include "net/IdIOHandlerSocket.h"
#include "net/IdReplyChannel.h"
#include "net/IdStack.h"
#include "platform/ByteSource.h"
#include "platform/Format.h"
#include "smtp/IdSMTP.h"
#include "smtp/SmtpUtf8.h"

namespace quillet {
namespace {

TDeliveryStatus Status(TSMTPStep step, TFailureKind kind, std::string text, bool plainWords = false) {
  TDeliveryStatus status;
  status.Step = step;
  status.Kind = kind;
  status.Text = std::move(text);
  status.PlainWords = plainWords;
  // What the settings ask for, or what the message needs, no later attempt will find either.
  status.ForGood = kind == TFailureKind::fkSetting || kind == TFailureKind::fkUnsupported;
  return status;
}

// The server closed the connection, with the 421 that may say why (RFC 5321 section 3.8).
TDeliveryStatus BrokenOff(TSMTPStep step, const TIdSMTP& client) {
  return Status(step, TFailureKind::fkNetwork,
                std::string("the server closed the connection") +
                    (client.LastReply().NumericCode() == 421 ? " after reply 421." : "."),
                true);
}

}  // namespace

TDeliveryStatus FailureStatus(const std::exception_ptr& error, const TIdSMTP& client) {
  const TSMTPStep step = client.Step();
  using K = TFailureKind;
  try {
    std::rethrow_exception(error);
  } catch (const EIdSMTPReplyError& e) {
    TDeliveryStatus status = Status(e.Step, K::fkReply, e.Message());
    status.ReplyCode = e.ReplyCode;
    status.EnhancedStatus = EnhancedStatusOf(e.Message());
    status.PeerText = true;
    // A 5xx, or a login the server would not let end: asking again meets the same answer.
    status.ForGood = e.ForGood();
    return status;
  } catch (const EIdProtocolReplyError& e) {
    // The greeting, EHLO or STARTTLS refused: another server, or this one later, may answer.
    TDeliveryStatus status = Status(step, K::fkReply, e.Message());
    status.ReplyCode = e.ReplyCode;
    status.EnhancedStatus = EnhancedStatusOf(e.Message());
    status.PeerText = true;
    return status;
  } catch (const EIdSocketError& e) {
    // A write into a connection the server has closed: say what the server did.
    if (e.ErrorNumber == WSAESHUTDOWN) return BrokenOff(step, client);
    return Status(step, e.ErrorNumber == WSAETIMEDOUT ? K::fkTimeout : K::fkNetwork,
                  ControlsToBlanks(e.Message()));  // number and text, on one line
  } catch (const EIdTLSError& e) {
    TDeliveryStatus status = Status(step, K::fkTLS, e.Message());
    status.PeerText = true;  // the reason may quote the peer's certificate
    return status;
  } catch (const EIdConnectTimeout& e) {
    return Status(TSMTPStep::ssConnect, K::fkTimeout, e.Message());
  } catch (const EIdReadTimeout& e) {
    return Status(step, K::fkTimeout, e.Message());
  } catch (const EIdReplyTooLong& e) {
    return Status(step, K::fkProtocol, e.Message());
  } catch (const EIdSMTPUTF8NotOffered& e) {
    // No attempt gives this server the extension: the message cannot go through it.
    return Status(TSMTPStep::ssMailFrom, K::fkUnsupported, e.Message());
  } catch (const EIdLoginNotOffered& e) {
    return Status(TSMTPStep::ssLogin, K::fkSetting, e.Message());
  } catch (const EIdLoginInPlainText& e) {
    return Status(TSMTPStep::ssLogin, K::fkSetting, e.Message());
  } catch (const EIdAttemptStopped& e) {
    return Status(step, K::fkStopped, e.Message());
  } catch (const EIdConnClosedGracefully&) {
    return BrokenOff(step, client);
  } catch (const EIdReadLnMaxLineLengthExceeded&) {
    return Status(step, K::fkProtocol,
                  Format("reply line longer than %d bytes.", client.MaxLineLength()), true);
  } catch (const EIdNotConnected&) {
    return Status(step, K::fkNetwork, "the connection is not open.", true);
  } catch (const EIdClosedSocket&) {
    return Status(step, K::fkNetwork, "the connection was closed.", true);
  } catch (const EIdAlreadyConnected&) {
    return Status(step, K::fkLocal, "the connection was still open.", true);
  } catch (const std::bad_alloc&) {
    return Status(step, K::fkLocal, "out of memory.", true);
  } catch (const std::exception& e) {
    const std::string text = ControlsToBlanks(e.what());
    return Status(step, K::fkLocal, text.empty() ? "an error without a description." : text, true);
  } catch (...) {
    return Status(step, K::fkLocal, "an error without a description.", true);
  }
}

}  // namespace quillet
