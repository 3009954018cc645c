#include "app/PassCommand.h"

#include <cstring>

#include "net/IdException.h"
#include "platform/CommandRunner.h"
#include "platform/Format.h"
#include "smtp/SmtpLogin.h"

namespace quillet {

TPassCommandAnswer RunPassCommand(const std::string& command, int timeoutMs,
                                  const TStopToken& stop) {
  TCommandLimits limits;
  limits.TimeoutMs = timeoutMs;
  const TCommandResult r = RunCommand(command, limits, stop);
  // The first line of what it wrote on standard error says why, inert.
  const std::string said = r.Errors.substr(0, r.Errors.find('\n'));
  const std::string because = said.empty() ? "" : ": " + ControlsToBlanks(said);
  TPassCommandAnswer answer;
  using TEnd = TCommandResult::TEnd;
  switch (r.End) {
    case TEnd::ceNotStarted:
      answer.Failure = "PassCommand cannot be run: " + r.Problem + ".";
      return answer;
    case TEnd::ceTimedOut:
      answer.Failure = "PassCommand gave no answer within " + DurationText(timeoutMs) + because;
      return answer;
    case TEnd::ceOutputTooLarge:
      answer.Failure =
          Format("PassCommand printed more than %d bytes", limits.MaxOutputBytes) + because;
      return answer;
    case TEnd::ceStopped:
      answer.Failure = EIdAttemptStopped().Message();
      return answer;
    case TEnd::ceSignalled:
      answer.Failure =
          Format("PassCommand was ended by signal %d (%s)", r.Status, ::strsignal(r.Status)) +
          because;
      return answer;
    case TEnd::ceExited:
      // The shell's own statuses for a command it cannot find (127) or cannot run (126): a
      // misspelt command fails the same way at every attempt.
      if (r.Status == 126 || r.Status == 127) {
        answer.Failure =
            Format("PassCommand cannot be run: its shell ended with exit status %d", r.Status) +
            because;
        answer.SettingError = true;
        return answer;
      }
      if (r.Status != 0) {
        answer.Failure = Format("PassCommand ended with exit status %d", r.Status) + because;
        return answer;
      }
      break;
  }
  // The first line; an LF or CR LF ends it.
  const std::size_t lf = r.Output.find('\n');
  answer.Password = r.Output.substr(0, lf);
  if (lf != std::string::npos && !answer.Password.empty() && answer.Password.back() == '\r')
    answer.Password.pop_back();
  if (answer.Password.empty()) {
    answer.Failure = "PassCommand printed nothing" + because;
  } else if (!IsPasswordLine(answer.Password)) {
    // A NUL would split PLAIN's fields, a ^A XOAUTH2's: never sent, and never logged.
    answer.Password.clear();
    answer.Failure =
        "PassCommand printed a line with a control character; a password or token is one line "
        "of printable text.";
    answer.SettingError = true;
  }
  return answer;
}

}  // namespace quillet
