#pragma once
// Runs without a window: the shell over the in-memory form, driven by a loop in place of the
// window's event loop and timer.

#include <csignal>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "app/MemoryForm.h"
#include "app/ProgramRequest.h"
#include "app/QuilletShell.h"
#include "platform/DateTime.h"
#include "platform/StopToken.h"

namespace quillet {

// Looks an environment variable up: its value, or nullptr when it is not set.
using TEnvironmentLookup = std::function<const char*(const char*)>;
// The value of name through environment (an empty lookup reads the process's environment);
// empty when it is not set.
std::string EnvironmentValue(const TEnvironmentLookup& environment, const char* name);

// True when a display is named: DISPLAY or WAYLAND_DISPLAY is set, or QT_QPA_PLATFORM names a
// platform to show a window on. Only then is it worth asking the window module whether a window
// can really be shown. An empty lookup reads the process's environment.
bool DisplayAvailable(const TEnvironmentLookup& environment = {});

// The event loop of a headless run, after a successful StartUp: a tick every TickIntervalMs on
// clock until the form closes. Once stop is asked, the form is asked to close, as by the close
// button, once: before a tick or whenever the form handles its pending events (the close
// sequence does). An error that escapes a tick goes to the shell's error handler. Returns the
// shell's exit status.
int RunHeadless(TQuilletShell& shell, TMemoryForm& form, TClock& clock, const TStopToken& stop);

// The whole unattended run of the program without a window: the shell over the in-memory form
// on the system clock, without the waits a window needs (the first attempt at once, the end
// right after the last), sending request's body (taken over) with its settings file, and
// stopping when stop is asked. The whole log goes to out too when request.Output is Verbose,
// or Normal and outIsTerminal. On errors: a settings file that cannot be used (one line, also
// when Quiet) and a failed start; unless Quiet, a log file that is not being written and, when
// the run ends without every recipient having the message, the error lines of its last attempt
// and the log file's name. Returns the exit status (TExitStatus).
int RunHeadlessProgram(TProgramRequest request, const TStopSource& stop, std::ostream& out,
                       std::ostream& errors, bool outIsTerminal);

// What standard error says after the last attempt's lines when a run ends without every
// recipient having the message: the server and user of a refused login; who has the message
// ("nobody has the message", "2 of 3 recipients have the message"), how many attempts went to
// which server (host:port) over how long, and the log file's name.
std::vector<std::string> RunSummary(const TQuilletShell& shell);

// The program's own path, or nothing after saying on errors why it cannot be had. Both ways of
// running the program start with it.
std::optional<std::string> ProgramPathOrReport(std::ostream& errors);

// Says on errors that StartUp failed, so nothing was sent.
void ReportStartFailure(std::ostream& errors);

// While it lives, SIGINT and SIGTERM ask stop (the handler only writes to its descriptor), and
// blocking system calls go on after them; a second signal of the same kind ends the program at
// once, the way out of anything that does not end. SIGPIPE is ignored, so a closed standard
// output does not end an unattended send, and so is SIGXFSZ, so a log file at the file size
// limit does not either. One at a time; the destructor puts the previous handlers back, unless
// IgnoreFromNow was called.
class TCloseSignals {
 public:
  // Throws std::runtime_error when the handlers cannot be installed.
  explicit TCloseSignals(const TStopSource& stop);
  ~TCloseSignals();
  // Once the run's outcome is settled (its closing line), SIGINT and SIGTERM are ignored until
  // the process ends, so that a late one changes neither the exit status nor the log. Nothing
  // while no TCloseSignals lives. Async-signal-safe.
  static void IgnoreFromNow() noexcept;
  TCloseSignals(const TCloseSignals&) = delete;
  TCloseSignals& operator=(const TCloseSignals&) = delete;

 private:
  TStopSource Stop_;  // keeps the descriptor open while the handler may write to it
  struct sigaction Previous_[2] = {};
};

}  // namespace quillet
