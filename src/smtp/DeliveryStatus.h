#pragma once
// What happened at one step of a delivery, as a delivery status notification records it
// (RFC 3464): the step, the server's reply code and enhanced status code (RFC 3463), the text,
// and whether it holds for now or for good. It is made where it happens, from the reply or the
// error there, and travels as data: what a run does next is decided from it elsewhere, by a
// lookup. It never holds a secret: a login's reply, never what was sent.

#include <cstdint>
#include <string>

#include "net/IdRFCReply.h"

namespace quillet {

// The step of the conversation.
enum class TSMTPStep {
  ssConnect,    // the name lookup and the connect
  ssGreeting,   // the server's 220
  ssHello,      // EHLO or HELO
  ssTLS,        // STARTTLS and the handshake, or the handshake of TLS from the first byte
  ssLogin,      // AUTH
  ssMailFrom,
  ssRcptTo,
  ssData,       // DATA and its 354
  ssEndOfData,  // the message and the "." that ends it
  ssQuit,
};

// What kind of failure it was, beside the step.
enum class TFailureKind {
  fkNone,         // no failure: a reply that accepted the step
  fkReply,        // the server's reply refused the step
  fkNetwork,      // the connection failed or broke (a socket error, a close)
  fkTimeout,      // a connect, a reply or a send did not come within its limit
  fkTLS,          // the TLS handshake or a check of the server failed
  fkProtocol,     // the server's reply broke the protocol (too long, malformed)
  fkUnsupported,  // the server lacks what the message needs (an extension it does not offer)
  fkSetting,      // what the settings ask for cannot be had of this server
  fkStopped,      // the program was asked to stop
  fkLocal,        // this program failed (out of memory, its own bytes unreadable)
};

struct TDeliveryStatus {
  TSMTPStep Step = TSMTPStep::ssConnect;
  TFailureKind Kind = TFailureKind::fkNone;
  int32_t ReplyCode = 0;       // 0: the step ended without a reply
  std::string EnhancedStatus;  // "5.1.1", from the start of the reply's text; empty without one
  // A reply's text lines, each followed by CR LF, as the server sent them (any bytes); or, for a
  // failure of this side, what failed in one line.
  std::string Text;
  bool PeerText = false;  // Text is the server's
  // Text explains in plain words a failure that had no message of its own (a close by the peer).
  bool PlainWords = false;
  bool ForGood = false;   // trying again would only meet the same answer

  // A 2xx or 3xx reply: the step went through.
  bool Accepted() const { return Kind == TFailureKind::fkNone; }
};

// The enhanced status code at the start of a reply's text (RFC 3463 section 2: class 2, 4 or 5,
// then subject and detail of one to three digits each, then a blank or the end), or empty.
std::string EnhancedStatusOf(const std::string& text);

// The record of a reply to a step: accepted for 2xx and 3xx; else refused, for good when its code
// is 5xx (RFC 5321 section 4.2.1).
TDeliveryStatus ReplyStatus(TSMTPStep step, const TIdRFCReply& reply);

}  // namespace quillet
