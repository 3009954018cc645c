// The window module's one entry point: the program looks it up by name after loading the module
// and checks the version in its table before it uses anything else (see app/WindowModule.h).
// Everything of the core is reached through the program's host.

#include <QGuiApplication>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>
#include <unistd.h>

#include "app/Outcome.h"
#include "app/WindowModule.h"
#include "ui/CloseSignals.h"
#include "ui/QuilletApplication.h"
#include "ui/uQuilletMain.h"

namespace quillet {
namespace {

// The window's event loop over the host's shell; returns the shell's exit status, esSoftware when
// the start failed.
int RunWindowProgram(TWindowHost& host, char* programName) {
  // The toolkit starts on the platform that answered, not on a default that might not.
  const std::string platform = host.Platform();
  if (!platform.empty()) ::setenv("QT_QPA_PLATFORM", platform.c_str(), 0);
  // The arguments are the message, not options for Qt: it sees the program's name only.
  int qtArgc = 1;
  char* qtArgv[] = {programName, nullptr};
  TQuilletApplication application(qtArgc, qtArgv);
  // The toolkit has its own connection now: the check's may go without the server resetting.
  if (const int checked = host.TakeDisplayConnection(); checked >= 0) ::close(checked);
  QGuiApplication::setApplicationDisplayName(QStringLiteral("Quillet"));
  TfQuilletMain fQuilletMain(host);
  // SIGINT and SIGTERM ask the window to close, as its close button does.
  TCloseSignalNotifier closeSignals(host.StopWakeFd(), [&fQuilletMain] { fQuilletMain.close(); });
  if (!fQuilletMain.Shell().StartUp()) {
    host.ReportStartFailure();
    return ExitCode(TExitStatus::esSoftware);
  }
  fQuilletMain.show();
  QApplication::exec();
  return fQuilletMain.Shell().ExitStatus();
}

int Run(TWindowHost& host, char* programName) {
  // Nothing may leave the module as an exception: an error that ends the window's run is one
  // line, and the status of a run that could not start.
  try {
    return RunWindowProgram(host, programName);
  } catch (const std::exception& e) {
    std::cerr << "quillet: the window failed: " << e.what() << '\n';
    return quillet::ExitCode(quillet::TExitStatus::esSoftware);
  }
}

const TWindowModuleTable Table = {WindowInterfaceVersion, &Run};

}  // namespace
}  // namespace quillet

extern "C" __attribute__((visibility("default"))) const quillet::TWindowModuleTable*
quillet_window_module() {
  return &quillet::Table;
}
