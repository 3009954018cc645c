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
  std::vector<TDateTime> AttemptTimes;

  bool SendAttempt() override {
    AttemptTimes.push_back(Clock_.Now());
    return Attempt ? Attempt() : false;
  }

 private:
  TClock& Clock_;
};

}  // namespace quillet::test
