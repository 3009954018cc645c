/*
 * Finds the attempt outcome for a failure by scanning OutcomeRules in order; a failure that
 * matches no rule counts as temporary.
 */
#include "app/AttemptOutcome.h"

namespace quillet {

TAttemptOutcome OutcomeOf(const TDeliveryStatus& failure) {
  for (const TOutcomeRule& rule : OutcomeRules) {
    if (rule.Kind != failure.Kind || (rule.Steps & StepBit(failure.Step)) == 0) continue;
    if (rule.Permanence == TPermanence::pmForGood && !failure.ForGood) continue;
    return rule.Outcome;
  }
  return TAttemptOutcome::aoTemporary;
}

}  // namespace quillet
