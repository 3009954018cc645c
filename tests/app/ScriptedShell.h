#pragma once
// The shell with its send attempt replaced: each attempt records when it began and returns what
// Attempt says (a failure when Attempt is empty).

#include <functional>
#include <string>
#include <vector>

#include "app/QuilletShell.h"

namespace quillet::test {

class TScriptedShell : public TQuilletShell {
 public:
  TScriptedShell(TQuilletForm& form, TClock& clock, std::string programPath,
                 std::string commandLine, TStopToken stop = {})
      : TQuilletShell(form, clock, std::move(programPath), std::move(commandLine),
                      std::move(stop)),
        Clock_(clock) {}

  std::function<bool()> Attempt;
  // When set, the whole result of each attempt; Attempt is not asked then.
  std::function<TAttemptResult()> Outcome;
  std::vector<TDateTime> AttemptTimes;

  TAttemptResult SendAttempt() override {
    AttemptTimes.push_back(Clock_.Now());
    TAttemptResult result;
    result.Recipients = result.Delivered = 1;
    if (Outcome) return Outcome();
    if (!Attempt || !Attempt()) {
      result.Outcome = TAttemptOutcome::aoTemporary;
      result.Delivered = 0;
    } else {
      result.Outcome = TAttemptOutcome::aoDelivered;
    }
    return result;
  }

 private:
  TClock& Clock_;
};

}  // namespace quillet::test
