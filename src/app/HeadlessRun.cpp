/*
 * Runs the program without a window. RunHeadlessProgram builds the shell over a TMemoryForm and
 * attaches its log targets. It calls StartUp, then drives RunHeadless, and on failure reports to
 * standard error from TAttemptErrors and RunSummary. TCloseSignals installs a SIGINT and SIGTERM
 * handler that writes to the stop's descriptor, kept in StopSignalFd. That descriptor and
 * SignalsIgnored are state shared with IgnoreFromNow. A stop wakes clock.Sleep and closes the form
 * through OnProcessMessages.
 */
#include "app/HeadlessRun.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <unistd.h>
#include <exception>
#include <ostream>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/CommandLine.h"
#include "platform/Format.h"

namespace quillet {
namespace {

// Its order matches Previous_ in TCloseSignals, index by index.
constexpr int CloseSignalNumbers[2] = {SIGINT, SIGTERM};

// The descriptor the handler makes readable: the run's stop; -1 while none is installed.
volatile std::sig_atomic_t StopSignalFd = -1;
// Set by TCloseSignals::IgnoreFromNow.
volatile std::sig_atomic_t SignalsIgnored = 0;

// Only async-signal-safe work: it reads the descriptor and writes an 8-byte count of one. It saves
// and puts back errno, so the interrupted code still sees its own value. The write's result is not
// checked.
extern "C" void OnCloseSignal(int) {
  const int fd = StopSignalFd;
  if (fd < 0) return;
  const int saved = errno;
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(fd, &one, sizeof one);
  errno = saved;
}

// The "! " lines of each attempt, without that mark: an attempt's lines end with its result
// line.
class TAttemptErrors {
 public:
  TLogTarget Target() {
    // A result line moves the errors collected so far into Last_; a "! " line adds its text
    // without the mark.
    return [this](const std::string& line) {
      const std::string_view text = LogLineText(line);
      if (text.starts_with(">> Sent result")) {
        Last_ = std::move(Current_);
        Current_.clear();
      } else if (text.starts_with("! ")) {
        Current_.emplace_back(text.substr(2));
      }
    };
  }
  // Those of the last attempt; of one without its result line, when it was cut short.
  const std::vector<std::string>& LastAttempt() const { return Current_.empty() ? Last_ : Current_; }

 private:
  std::vector<std::string> Last_;
  std::vector<std::string> Current_;
};

// "42 s", "3 min 20 s".
std::string SpanText(int seconds) {
  // 42 gives "42 s"; 200 gives "3 min 20 s".
  return seconds < 60 ? Format("%d s", seconds) : Format("%d min %d s", seconds / 60, seconds % 60);
}

}  // namespace

std::vector<std::string> RunSummary(const TQuilletShell& shell) {
  std::vector<std::string> lines;
  const TAttemptResult& refused = shell.RefusedLogin();
  if (refused.Outcome == TAttemptOutcome::aoLoginRefused)
    lines.push_back("the server " + ControlsToBlanks(refused.Server) + " refused the login of user " +
                    ControlsToBlanks(refused.LoginUser));
  const TAttemptResult& last = shell.LastResult();
  // Delivered 2 of 3, with one attempt, gives "2 of 3 recipients have the message after 1 attempt
  // to host:port over 42 s; see <log>".
  std::string line = last.Delivered == 0
                         ? "nobody has the message"
                         : Format("%d of %d recipients have the message", last.Delivered,
                                  last.Recipients);
  const int attempts = shell.State().AttemptCount;
  if (attempts == 0) {
    line += "; no attempt was made";
  } else {
    line += Format(" after %d attempt%s", attempts, attempts == 1 ? "" : "s");
    if (!last.Server.empty()) line += " to " + ControlsToBlanks(last.Server);
    line += " over " + SpanText(shell.AttemptSpanSeconds());
  }
  lines.push_back(line + "; see " + ControlsToBlanks(shell.State().LogFileName));
  return lines;
}

std::string EnvironmentValue(const TEnvironmentLookup& environment, const char* name) {
  // An empty lookup falls back to getenv; a variable that is not set gives an empty string.
  const char* value = environment ? environment(name) : std::getenv(name);
  return value ? value : "";
}

bool DisplayAvailable(const TEnvironmentLookup& environment) {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
    if (!EnvironmentValue(environment, name).empty()) return true;
  return false;
}

int RunHeadless(TQuilletShell& shell, TMemoryForm& form, TClock& clock, const TStopToken& stop) {
  form.OnCloseQuery = [&shell](bool& canClose) { shell.FormCloseQuery(canClose); };
  bool closeAsked = false;
  // closeAsked makes sure Close is called only once. ProcessMessages runs again during the close
  // sequence itself.
  form.OnProcessMessages = [&form, &stop, &closeAsked] {
    if (closeAsked || !stop.StopRequested()) return;
    closeAsked = true;
    form.Close();
  };
  while (!form.Closed()) {
    form.ProcessMessages();
    // Handling messages may close the form; the tick is then skipped.
    if (form.Closed()) break;
    try {
      // An exception from a tick goes to the shell's handler, and the loop goes on.
      shell.tmr1Timer();
    } catch (const std::exception& e) {
      shell.ApplicationEvents1Exception(e.what());
    }
    // The wait between ticks ends at once when the stop is asked.
    if (!form.Closed()) clock.Sleep(TickIntervalMs, stop);
  }
  return shell.ExitStatus();
}

std::optional<std::string> ProgramPathOrReport(std::ostream& errors) {
  try {
    return ProgramPath();
  } catch (const std::exception& e) {
    errors << "quillet: " << e.what() << '\n';
    return std::nullopt;
  }
}

void ReportStartFailure(std::ostream& errors) {
  errors << "quillet: the start failed; nothing was sent\n";
}

int RunHeadlessProgram(TProgramRequest request, const TStopSource& stop, std::ostream& out,
                       std::ostream& errors, bool outIsTerminal) {
  const std::optional<std::string> programPath = ProgramPathOrReport(errors);
  if (!programPath) return ExitCode(TExitStatus::esSoftware);
  const bool quiet = request.Output == TOutputMode::Quiet;
  // A stream with no buffer throws away what is written to it, so Quiet sends the notes nowhere.
  std::ostream nowhere(nullptr);
  std::ostream& notes = quiet ? nowhere : errors;
  TClock& clock = SystemClock();
  TMemoryForm form;
  TQuilletShell shell(form, clock, *programPath, std::move(request.Body), stop.Token());
  // Nobody reads a window: nothing waits for one.
  shell.State().Windowed = false;
  // The closing line switches SIGINT and SIGTERM to ignored, so the exit status is fixed from then
  // on.
  shell.OnClosingLine = TCloseSignals::IgnoreFromNow;
  if (request.NothingToSend) shell.NothingToSend();
  if (!request.SettingsFile.empty()) shell.UseSettingsFile(request.SettingsFile);
  // Verbose always echoes the log; Normal echoes it only when out is a terminal.
  if (request.Output == TOutputMode::Verbose || (!quiet && outIsTerminal))
    shell.Log().AddTarget(StreamLogTarget(out));
  TAttemptErrors attemptErrors;
  shell.Log().AddTarget(attemptErrors.Target());
  shell.Log().SetErrorStream(notes);
  if (!shell.StartUp()) {
    ReportStartFailure(errors);
    return ExitCode(TExitStatus::esSoftware);
  }
  if (!shell.SettingsProblem().empty())
    errors << "quillet: " << shell.SettingsProblem() << "; nothing was sent" << std::endl;
  const int status = RunHeadless(shell, form, clock, stop.Token());
  // So that cron mails only failures, and says what went wrong and where the rest is.
  if (status != ExitCode(TExitStatus::esDelivered) && shell.SettingsProblem().empty()) {
    for (const std::string& line : attemptErrors.LastAttempt()) notes << "quillet: " << line << '\n';
    for (const std::string& line : RunSummary(shell)) notes << "quillet: " << line << '\n';
    notes << std::flush;
  }
  return status;
}

TCloseSignals::TCloseSignals(const TStopSource& stop) : Stop_(stop) {
  // StopSignalFd is shared by the whole process, so only one instance may install the handlers.
  if (StopSignalFd >= 0) throw std::logic_error("the close signals are already handled");
  StopSignalFd = Stop_.SignalFd();
  SignalsIgnored = 0;
  struct sigaction action {};
  action.sa_handler = OnCloseSignal;
  sigemptyset(&action.sa_mask);
  // SA_RESETHAND puts the default action back after the first signal, so a second signal of the
  // same kind ends the process. SA_RESTART lets interrupted blocking calls resume.
  action.sa_flags = SA_RESTART | SA_RESETHAND;
  for (int i = 0; i < 2; ++i) {
    if (::sigaction(CloseSignalNumbers[i], &action, &Previous_[i]) != 0) {
      // Puts back the handlers already replaced, so a failure leaves the signals as they were.
      for (int j = 0; j < i; ++j) ::sigaction(CloseSignalNumbers[j], &Previous_[j], nullptr);
      StopSignalFd = -1;
      throw std::runtime_error("the close signals cannot be handled");
    }
  }
  std::signal(SIGPIPE, SIG_IGN);
  // A log file at a file size limit loses a line, not the run.
  std::signal(SIGXFSZ, SIG_IGN);
}

TCloseSignals::~TCloseSignals() {
  // After the closing line the process is ending: a handler put back now would let a late
  // signal end it by that signal.
  if (!SignalsIgnored)
    for (int i = 0; i < 2; ++i) ::sigaction(CloseSignalNumbers[i], &Previous_[i], nullptr);
  StopSignalFd = -1;
}

void TCloseSignals::IgnoreFromNow() noexcept {
  // With no instance alive, the handlers are not ours to change.
  if (StopSignalFd < 0) return;
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  for (int signal : CloseSignalNumbers) ::sigaction(signal, &ignore, nullptr);
  // Tells the destructor to leave the signals ignored.
  SignalsIgnored = 1;
}

}  // namespace quillet
