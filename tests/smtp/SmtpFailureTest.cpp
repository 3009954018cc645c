/*
 * Checks that FailureStatus turns each error that can end a send into the TDeliveryStatus record
 * the run acts on. Every case throws its error inside a try, and the catch passes
 * std::current_exception() and the client to FailureStatus. The test then compares the kind, step,
 * reply code, enhanced status, ForGood and PlainWords fields, and the text when the case gives
 * one.
 */
#include "smtp/SmtpFailure.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>

#include "net/IdStack.h"
#include "net/IdTCPConnection.h"
#include "smtp/IdSMTP.h"
#include "smtp/SmtpLogin.h"

namespace quillet {
namespace {

// Each error that can end a session becomes the record the run decides on: the kind, the step,
// the reply, and whether its text is the server's or plain words of the program's own.
TEST(SmtpFailure, EachErrorBecomesItsRecord) {
  using K = TFailureKind;
  // Errors that carry no step of their own take the client's current step: the bare 421 reply
  // expects ssConnect. EIdSMTPReplyError and EIdLoginNotOffered expect ssLogin.
  const TIdSMTP client;  // at its first step: the connect
  const struct {
    const char* name;
    std::function<void()> raise;
    K kind;
    TSMTPStep step;
    int code;
    const char* enhanced;
    bool forGood;
    bool plainWords;
    // An empty text means the text is not compared (see the check below). This applies to the
    // mechanism that was not offered.
    std::string text;
  } cases[] = {
      {"a refused login", [] { throw EIdSMTPReplyError(TSMTPStep::ssLogin, EIdProtocolReplyError(535, "5.7.8 bad\r\n")); },
       K::fkReply, TSMTPStep::ssLogin, 535, "5.7.8", true, false, "5.7.8 bad\r\n"},
      {"a greeting for now", [] { throw EIdProtocolReplyError(421, "busy\r\n"); },
       K::fkReply, TSMTPStep::ssConnect, 421, "", false, false, "busy\r\n"},
      {"a refused connect", [] { ThrowSocketError(WSAECONNREFUSED); },
       K::fkNetwork, TSMTPStep::ssConnect, 0, "", false, false,
       "Socket Error # 10061  Connection refused."},
      {"a write into a closed connection", [] { ThrowSocketError(WSAESHUTDOWN); },
       K::fkNetwork, TSMTPStep::ssConnect, 0, "", false, true, "the server closed the connection."},
      {"a close by the server", [] { throw EIdConnClosedGracefully(); },
       K::fkNetwork, TSMTPStep::ssConnect, 0, "", false, true, "the server closed the connection."},
      {"a silent server", [] { throw EIdReadTimeout(); },
       K::fkTimeout, TSMTPStep::ssConnect, 0, "", false, false, "Read Timeout"},
      {"a stop", [] { throw EIdAttemptStopped(); },
       K::fkStopped, TSMTPStep::ssConnect, 0, "", false, false,
       "Attempt stopped: the program was asked to close."},
      {"a mechanism not offered", [] { throw EIdLoginNotOffered(TLoginMechanism::lmPlain); },
       K::fkSetting, TSMTPStep::ssLogin, 0, "", true, false, ""},
      {"out of memory", [] { throw std::bad_alloc(); },
       K::fkLocal, TSMTPStep::ssConnect, 0, "", false, true, "out of memory."},
  };
  for (const auto& c : cases) {
    // Starts as a default record. A case whose raise threw nothing would be compared against these
    // defaults.
    TDeliveryStatus status;
    try {
      c.raise();
    } catch (...) {
      status = FailureStatus(std::current_exception(), client);
    }
    EXPECT_EQ(status.Kind, c.kind) << c.name;
    EXPECT_EQ(status.Step, c.step) << c.name;
    EXPECT_EQ(status.ReplyCode, c.code) << c.name;
    EXPECT_EQ(status.EnhancedStatus, c.enhanced) << c.name;
    EXPECT_EQ(status.ForGood, c.forGood) << c.name;
    EXPECT_EQ(status.PlainWords, c.plainWords) << c.name;
    // Skipped when the case leaves the text empty.
    if (!c.text.empty()) {
      EXPECT_EQ(status.Text, c.text) << c.name;
    }
  }
}

}  // namespace
}  // namespace quillet
