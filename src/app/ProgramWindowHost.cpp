#include "app/ProgramWindowHost.h"

#include <iostream>

#include "app/HeadlessRun.h"
#include "app/QuilletShell.h"

namespace quillet {

TProgramWindowHost::TProgramWindowHost(TClock& clock, std::string programPath, std::string body,
                                       std::string settingsFile, TStopSource stop,
                                       TDisplayProbe display,
                                       TWindowStartWatch* startWatch)
    : Clock_(clock),
      ProgramPath_(std::move(programPath)),
      Body_(std::move(body)),
      SettingsFile_(std::move(settingsFile)),
      Stop_(std::move(stop)),
      Display_(std::move(display)),
      StartWatch_(startWatch) {}

std::unique_ptr<TWindowShell> TProgramWindowHost::MakeShell(TQuilletForm& form) {
  // The toolkit is up: the window's close answers a stop from now on, with its shell's lines.
  if (StartWatch_) StartWatch_->TakeOver();
  auto shell = std::make_unique<TQuilletShell>(form, Clock_, ProgramPath_, Body_, Stop_.Token());
  shell->OnClosingLine = TCloseSignals::IgnoreFromNow;
  if (!SettingsFile_.empty()) shell->UseSettingsFile(SettingsFile_);
  // The window keeps painting and taking input while an attempt waits for the server.
  shell->SetAttemptsOnWorker(true);
  return shell;
}

void TProgramWindowHost::ReportStartFailure() { quillet::ReportStartFailure(std::cerr); }

}  // namespace quillet
