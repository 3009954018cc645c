#pragma once
// The program's side of the window module's interface: the shell over the window's form, the
// run's stop, and the display that the check found.

#include <string>

#include "app/DisplayProbe.h"
#include "app/WindowModule.h"
#include "app/WindowStartWatch.h"
#include "platform/DateTime.h"
#include "platform/StopToken.h"

namespace quillet {

class TProgramWindowHost : public TWindowHost {
 public:
  // The shells it makes run on clock (not owned; it must outlive them) for the program at
  // programPath, sending body when it is not empty, with the settings of settingsFile when it is
  // not empty (else the usual file), and watch stop. display is the check's result: its
  // platform and its open X connection. startWatch (not owned; nullptr for none) answers the
  // stop until the window's shell is made, which takes it over.
  TProgramWindowHost(TClock& clock, std::string programPath, std::string body,
                     std::string settingsFile, TStopSource stop, TDisplayProbe display = {},
                     TWindowStartWatch* startWatch = nullptr);

  std::unique_ptr<TWindowShell> MakeShell(TQuilletForm& form) override;
  void RequestStop() override { Stop_.RequestStop(); }
  int StopWakeFd() const override { return Stop_.Token().WakeFd(); }
  std::string Platform() const override { return Display_.Platform; }
  int TakeDisplayConnection() override { return Display_.XConnection.Release(); }
  void ReportStartFailure() override;

 private:
  TClock& Clock_;
  std::string ProgramPath_;
  std::string Body_;
  std::string SettingsFile_;
  TStopSource Stop_;
  TDisplayProbe Display_;
  TWindowStartWatch* StartWatch_;
};

}  // namespace quillet
