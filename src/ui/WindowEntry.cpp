// The window module's entry points: the program looks them up by name after loading the module
// (see app/WindowModule.h). Everything of the core comes from the program itself.

#include <QGuiApplication>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "app/HeadlessRun.h"
#include "app/QuilletShell.h"
#include "app/WindowModule.h"
#include "platform/DateTime.h"
#include "ui/CloseSignals.h"
#include "ui/DisplayProbe.h"
#include "ui/QuilletApplication.h"
#include "ui/uQuilletMain.h"

namespace quillet {
namespace {

// The window's event loop over the shell; returns the shell's exit status, esSoftware when the
// start failed.
int RunWindowProgram(char* programName, const std::string& body, const std::string& settingsFile,
                     const TStopSource& stop) {
  const std::optional<std::string> programPath = ProgramPathOrReport(std::cerr);
  if (!programPath) return ExitCode(TExitStatus::esSoftware);
  // The arguments are the message, not options for Qt: it sees the program's name only.
  int qtArgc = 1;
  char* qtArgv[] = {programName, nullptr};
  TQuilletApplication application(qtArgc, qtArgv);
  QGuiApplication::setApplicationDisplayName(QStringLiteral("Quillet"));
  TClock& clock = SystemClock();
  TfQuilletMain fQuilletMain(
      [&](TQuilletForm& form, const TStopToken& token) {
        auto shell = std::make_unique<TQuilletShell>(form, clock, *programPath, body, token);
        if (!settingsFile.empty()) shell->UseSettingsFile(settingsFile);
        return shell;
      },
      stop);
  // SIGINT and SIGTERM ask the window to close, as its close button does.
  TCloseSignalNotifier closeSignals(stop.Token(), [&fQuilletMain] { fQuilletMain.close(); });
  if (!fQuilletMain.Shell().StartUp()) {
    ReportStartFailure(std::cerr);
    return ExitCode(TExitStatus::esSoftware);
  }
  fQuilletMain.show();
  QApplication::exec();
  return fQuilletMain.Shell().ExitStatus();
}

}  // namespace
}  // namespace quillet

extern "C" {

__attribute__((visibility("default"))) bool quillet_window_probe(std::string* whyNot) {
  const quillet::TDisplayProbe probe = quillet::ProbeDisplay();
  if (probe.Platform.empty()) {
    if (whyNot) *whyNot = probe.WhyNot;
    return false;
  }
  // The toolkit starts on the platform that answered, not on a default that might not.
  ::setenv("QT_QPA_PLATFORM", probe.Platform.c_str(), 0);
  return true;
}

__attribute__((visibility("default"))) int quillet_window_run(char* programName,
                                                              const std::string* body,
                                                              const std::string* settingsFile,
                                                              const quillet::TStopSource* stop) {
  // Nothing may leave a C entry point as an exception: an error that ends the window's run is
  // one line, and the status of a run that could not start.
  try {
    return quillet::RunWindowProgram(programName, body ? *body : std::string(),
                                     settingsFile ? *settingsFile : std::string(),
                                     stop ? *stop : quillet::TStopSource());
  } catch (const std::exception& e) {
    std::cerr << "quillet: the window failed: " << e.what() << '\n';
    return quillet::ExitCode(quillet::TExitStatus::esSoftware);
  }
}

}
