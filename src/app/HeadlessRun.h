#pragma once
// Runs without a window: the shell over the in-memory form, driven by a loop in place of the
// window's event loop and timer.

#include <csignal>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>

#include "app/MemoryForm.h"
#include "app/QuilletShell.h"
#include "platform/DateTime.h"

namespace quillet {

// Looks an environment variable up: its value, or nullptr when it is not set.
using TEnvironmentLookup = std::function<const char*(const char*)>;

// True when a display is named: DISPLAY or WAYLAND_DISPLAY is set, or QT_QPA_PLATFORM names a
// platform to show a window on. Only then is it worth asking the window module whether a window
// can really be shown. An empty lookup reads the process's environment.
bool DisplayAvailable(const TEnvironmentLookup& environment = {});

// The event loop of a headless run, after a successful StartUp: a tick every TickIntervalMs on
// clock until the form closes. closeRequested, when not 0, is a request to close the window (the
// close button): it is handled, and cleared, before each tick and whenever the form handles its
// pending events (the close sequence does). An error that escapes a tick goes to the shell's
// error handler. Returns the shell's exit status.
int RunHeadless(TQuilletShell& shell, TMemoryForm& form, TClock& clock,
                volatile std::sig_atomic_t& closeRequested);

// The whole unattended run of the program without a window: the shell over the in-memory form
// on the system clock, sending body; log lines go to out as well, a failed start and a log file
// that is not being written are reported on errors. Installs the close signals. Returns the exit
// status: 1 when the start failed.
int RunHeadlessProgram(const std::string& body, std::ostream& out, std::ostream& errors);

// The program's own path, or nothing after saying on errors why it cannot be had. Both ways of
// running the program start with it.
std::optional<std::string> ProgramPathOrReport(std::ostream& errors);

// Says on errors that StartUp failed, so nothing was sent.
void ReportStartFailure(std::ostream& errors);

// From now on SIGINT and SIGTERM set the returned flag and request a stop (RequestStop, which
// ends a running attempt within a moment), and blocking system calls go on after
// them; a second signal of the same kind ends the program at once, the way out of a server that
// never answers. SIGPIPE is ignored, so a closed standard output does not end an unattended send,
// and so is SIGXFSZ, so a log file at the file size limit does not either.
volatile std::sig_atomic_t& InstallCloseSignals();

}  // namespace quillet
