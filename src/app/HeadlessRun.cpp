#include "app/HeadlessRun.h"

#include <cstdlib>
#include <exception>
#include <ostream>
#include <stdexcept>

#include "platform/CommandLine.h"
#include "platform/StopRequest.h"

namespace quillet {
namespace {

volatile std::sig_atomic_t CloseSignal = 0;

// The close request for the loop, and the stop request that ends a running attempt at once.
extern "C" void OnCloseSignal(int) {
  CloseSignal = 1;
  RequestStop();
}

}  // namespace

bool DisplayAvailable(const TEnvironmentLookup& environment) {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* value = environment ? environment(name) : std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

int RunHeadless(TQuilletShell& shell, TMemoryForm& form, TClock& clock,
                volatile std::sig_atomic_t& closeRequested) {
  form.OnCloseQuery = [&shell](bool& canClose) { shell.FormCloseQuery(canClose); };
  form.OnProcessMessages = [&form, &closeRequested] {
    if (closeRequested == 0) return;
    closeRequested = 0;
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

int RunHeadlessProgram(const std::string& body, std::ostream& out, std::ostream& errors) {
  const std::optional<std::string> programPath = ProgramPathOrReport(errors);
  if (!programPath) return 1;
  volatile std::sig_atomic_t& closeRequested = InstallCloseSignals();
  TClock& clock = SystemClock();
  TMemoryForm form;
  TQuilletShell shell(form, clock, *programPath, body);
  shell.Log().AddTarget(StreamLogTarget(out));
  shell.Log().SetErrorStream(errors);
  if (!shell.StartUp()) {
    ReportStartFailure(errors);
    return 1;
  }
  return RunHeadless(shell, form, clock, closeRequested);
}

volatile std::sig_atomic_t& InstallCloseSignals() {
  struct sigaction action {};
  action.sa_handler = OnCloseSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART | SA_RESETHAND;
  for (int signal : {SIGINT, SIGTERM})
    if (::sigaction(signal, &action, nullptr) != 0)
      throw std::runtime_error("the close signals cannot be handled");
  std::signal(SIGPIPE, SIG_IGN);
  // A log file at a file size limit loses a line, not the run.
  std::signal(SIGXFSZ, SIG_IGN);
  return CloseSignal;
}

}  // namespace quillet
