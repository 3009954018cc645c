#pragma once
// What a run does after a failure: a lookup in one table, from what the failure's delivery
// status says (its kind, its step, for now or for good) to how the attempt ended. The failure
// itself is recorded where it happens (smtp/SmtpFailure.h); nothing here looks at errors.

#include <cstdint>

#include "app/Outcome.h"
#include "smtp/DeliveryStatus.h"

namespace quillet {

// Which steps a rule covers: a bit per TSMTPStep.
using TStepSet = uint32_t;
constexpr TStepSet StepBit(TSMTPStep step) { return TStepSet{1} << static_cast<unsigned>(step); }
constexpr TStepSet AnyStep = ~TStepSet{0};
// The steps of the message itself (RFC 5321 section 3.3): a 5xx there refuses it for good.
constexpr TStepSet MessageSteps = StepBit(TSMTPStep::ssMailFrom) | StepBit(TSMTPStep::ssRcptTo) |
                                  StepBit(TSMTPStep::ssData) | StepBit(TSMTPStep::ssEndOfData);

enum class TPermanence { pmAny, pmForGood };

struct TOutcomeRule {
  TFailureKind Kind;
  TStepSet Steps;
  TPermanence Permanence;
  TAttemptOutcome Outcome;
};

// The first rule that matches a failure decides; a failure no rule names is one for now, and the
// schedule tries again.
inline constexpr TOutcomeRule OutcomeRules[] = {
    {TFailureKind::fkStopped, AnyStep, TPermanence::pmAny, TAttemptOutcome::aoStopped},
    {TFailureKind::fkSetting, AnyStep, TPermanence::pmAny, TAttemptOutcome::aoSettingError},
    // A second try could lock the account.
    {TFailureKind::fkReply, StepBit(TSMTPStep::ssLogin), TPermanence::pmForGood,
     TAttemptOutcome::aoLoginRefused},
    {TFailureKind::fkReply, MessageSteps, TPermanence::pmForGood, TAttemptOutcome::aoRefused},
    {TFailureKind::fkUnsupported, AnyStep, TPermanence::pmForGood, TAttemptOutcome::aoRefused},
};

// How an attempt that failure ended, ended.
TAttemptOutcome OutcomeOf(const TDeliveryStatus& failure);

}  // namespace quillet
