#include "app/HeadlessRun.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <unistd.h>
#include <exception>
#include <ostream>
#include <stdexcept>

#include "platform/CommandLine.h"

namespace quillet {
namespace {

constexpr int CloseSignalNumbers[2] = {SIGINT, SIGTERM};

// The descriptor the handler makes readable: the run's stop; -1 while none is installed.
volatile std::sig_atomic_t StopSignalFd = -1;

extern "C" void OnCloseSignal(int) {
  const int fd = StopSignalFd;
  if (fd < 0) return;
  const int saved = errno;
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(fd, &one, sizeof one);
  errno = saved;
}

}  // namespace

bool DisplayAvailable(const TEnvironmentLookup& environment) {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* value = environment ? environment(name) : std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

int RunHeadless(TQuilletShell& shell, TMemoryForm& form, TClock& clock, const TStopToken& stop) {
  form.OnCloseQuery = [&shell](bool& canClose) { shell.FormCloseQuery(canClose); };
  bool closeAsked = false;
  form.OnProcessMessages = [&form, &stop, &closeAsked] {
    if (closeAsked || !stop.StopRequested()) return;
    closeAsked = true;
    form.Close();
  };
  while (!form.Closed()) {
    form.ProcessMessages();
    if (form.Closed()) break;
    try {
      shell.tmr1Timer();
    } catch (const std::exception& e) {
      shell.ApplicationEvents1Exception(e.what());
    }
    if (!form.Closed()) clock.Sleep(TickIntervalMs);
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

int RunHeadlessProgram(const std::string& body, const TStopSource& stop, std::ostream& out,
                       std::ostream& errors) {
  const std::optional<std::string> programPath = ProgramPathOrReport(errors);
  if (!programPath) return 1;
  TClock& clock = SystemClock();
  TMemoryForm form;
  TQuilletShell shell(form, clock, *programPath, body, stop.Token());
  shell.Log().AddTarget(StreamLogTarget(out));
  shell.Log().SetErrorStream(errors);
  if (!shell.StartUp()) {
    ReportStartFailure(errors);
    return 1;
  }
  return RunHeadless(shell, form, clock, stop.Token());
}

TCloseSignals::TCloseSignals(const TStopSource& stop) : Stop_(stop) {
  if (StopSignalFd >= 0) throw std::logic_error("the close signals are already handled");
  StopSignalFd = Stop_.SignalFd();
  struct sigaction action {};
  action.sa_handler = OnCloseSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART | SA_RESETHAND;
  for (int i = 0; i < 2; ++i) {
    if (::sigaction(CloseSignalNumbers[i], &action, &Previous_[i]) != 0) {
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
  for (int i = 0; i < 2; ++i) ::sigaction(CloseSignalNumbers[i], &Previous_[i], nullptr);
  StopSignalFd = -1;
}

}  // namespace quillet
