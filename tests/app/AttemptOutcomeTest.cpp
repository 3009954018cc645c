#include "app/AttemptOutcome.h"

#include <gtest/gtest.h>

namespace quillet {
namespace {

// The table decides from the record alone: a refusal for good of the login or of the message
// ends the run, the same codes elsewhere or for now do not, and a stop or a setting the server
// cannot meet ends it whatever the step.
TEST(AttemptOutcome, TheRecordDecidesWhatFollows) {
  using K = TFailureKind;
  using S = TSMTPStep;
  using O = TAttemptOutcome;
  const struct {
    const char* name;
    K kind;
    S step;
    bool forGood;
    O outcome;
  } cases[] = {
      {"535 to AUTH", K::fkReply, S::ssLogin, true, O::aoLoginRefused},
      {"454 to AUTH", K::fkReply, S::ssLogin, false, O::aoTemporary},
      {"553 to MAIL FROM", K::fkReply, S::ssMailFrom, true, O::aoRefused},
      {"554 to DATA", K::fkReply, S::ssData, true, O::aoRefused},
      {"554 to the end of the data", K::fkReply, S::ssEndOfData, true, O::aoRefused},
      {"451 to the end of the data", K::fkReply, S::ssEndOfData, false, O::aoTemporary},
      {"421 to RCPT", K::fkReply, S::ssRcptTo, false, O::aoTemporary},
      {"554 greeting", K::fkReply, S::ssGreeting, true, O::aoTemporary},
      {"550 to EHLO and HELO", K::fkReply, S::ssHello, true, O::aoTemporary},
      {"connection refused", K::fkNetwork, S::ssConnect, false, O::aoTemporary},
      {"read time-out", K::fkTimeout, S::ssEndOfData, false, O::aoTemporary},
      {"certificate check", K::fkTLS, S::ssTLS, false, O::aoTemporary},
      {"reply too long", K::fkProtocol, S::ssHello, false, O::aoTemporary},
      {"login not offered", K::fkSetting, S::ssLogin, true, O::aoSettingError},
      {"stopped in the data", K::fkStopped, S::ssEndOfData, false, O::aoStopped},
      {"stopped at the connect", K::fkStopped, S::ssConnect, false, O::aoStopped},
      {"8-bit data without 8BITMIME", K::fkUnsupported, S::ssMailFrom, true, O::aoRefused},
      {"out of memory", K::fkLocal, S::ssData, false, O::aoTemporary},
  };
  for (const auto& c : cases) {
    TDeliveryStatus failure;
    failure.Kind = c.kind;
    failure.Step = c.step;
    failure.ForGood = c.forGood;
    EXPECT_EQ(OutcomeOf(failure), c.outcome) << c.name;
  }
}

}  // namespace
}  // namespace quillet
