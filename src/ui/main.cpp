// The quillet program: the settings window when a display is available, otherwise an unattended
// run without a window.

#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>

#include "app/HeadlessRun.h"
#include "app/ProgramRequest.h"
#include "app/QuilletShell.h"
#include "platform/DateTime.h"
#include "ui/CloseSignals.h"
#include "ui/QuilletApplication.h"
#include "ui/uQuilletMain.h"

namespace quillet {
namespace {

// The window's event loop over the shell; returns the shell's exit status, 1 when the start
// failed.
int RunWindowProgram(char** argv, const std::string& body) {
  const std::optional<std::string> programPath = ProgramPathOrReport(std::cerr);
  if (!programPath) return 1;
  // The arguments are the message, not options for Qt: it sees the program's name only.
  int qtArgc = 1;
  TQuilletApplication application(qtArgc, argv);
  QGuiApplication::setApplicationDisplayName(QStringLiteral("Quillet"));
  TClock& clock = SystemClock();
  TfQuilletMain fQuilletMain([&](TQuilletForm& form) {
    return std::make_unique<TQuilletShell>(form, clock, *programPath, body);
  });
  // SIGINT and SIGTERM ask the window to close, as its close button does.
  TCloseSignalNotifier closeSignals([&fQuilletMain] { fQuilletMain.close(); });
  if (!fQuilletMain.Shell().StartUp()) {
    ReportStartFailure(std::cerr);
    return 1;
  }
  fQuilletMain.show();
  QApplication::exec();
  return fQuilletMain.Shell().ExitStatus();
}

}  // namespace
}  // namespace quillet

int main(int argc, char** argv) {
  using namespace quillet;
  // Read before any toolkit sees argv: toolkits remove the options they know.
  const TProgramRequest request = ReadProgramRequest(argc, argv, STDIN_FILENO);
  if (request.Action != TProgramAction::Run)
    return AnswerProgramRequest(request, std::cout, std::cerr);
  const std::string& body = request.Body;
  if (DisplayAvailable()) return RunWindowProgram(argv, body);
  if (body.empty()) {
    std::cerr << "quillet: no display for the settings window (DISPLAY and WAYLAND_DISPLAY are "
                 "not set); give the message body as arguments or on standard input to send it "
                 "unattended\n";
    return 2;
  }
  return RunHeadlessProgram(body, std::cout, std::cerr);
}
