// The quillet program: the settings window when one can really be shown, otherwise an unattended
// run without a window. The program itself carries no GUI toolkit: the window is a module loaded
// only when the display check has found a display that answers.

#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>
#include <utility>

#include "app/DisplayProbe.h"
#include "app/HeadlessRun.h"
#include "app/ProgramRequest.h"
#include "app/ProgramWindowHost.h"
#include "app/SignInProgram.h"
#include "app/WindowModule.h"

int main(int argc, char** argv) {
  using namespace quillet;
  // Read before any toolkit sees argv: toolkits remove the options they know.
  TProgramRequest request = ReadProgramRequest(argc, argv, STDIN_FILENO);
  if (request.Action == TProgramAction::Seal)
    return RunSealProgram(STDIN_FILENO, std::cout, std::cerr);
  if (request.Action != TProgramAction::Run && request.Action != TProgramAction::SignIn)
    return AnswerProgramRequest(request, std::cout, std::cerr);
  // Obeyed from here on: a signal during the display check or the module's load is not lost.
  const TStopSource stop;
  const TCloseSignals closeSignals(stop);
  if (request.Action == TProgramAction::SignIn)
    return RunSignInProgram(request, stop, STDIN_FILENO, std::cout, std::cerr);
  std::optional<std::string> whyNoWindow =
      request.NoWindow ? "--no-window asks for none" : "DISPLAY and WAYLAND_DISPLAY are not set";
  // A module of another version is refused with a line of its own.
  std::optional<std::string> wrongModule;
  const bool displayNamed = !request.NoWindow && DisplayAvailable();
  if (displayNamed) {
    const std::optional<std::string> programPath = ProgramPathOrReport(std::cerr);
    if (!programPath) return ExitCode(TExitStatus::esSoftware);
    TDisplayProbe display = ProbeDisplay({}, stop.Token());
    if (display.Platform.empty()) {
      whyNoWindow = display.WhyNot;
    } else {
      std::unique_ptr<TWindowModule> window;
      try {
        window = TWindowModule::Load(*programPath);
      } catch (const EWindowModuleVersion& e) {
        whyNoWindow = e.what();
        wrongModule = e.what();
      } catch (const std::exception& e) {
        whyNoWindow = e.what();
      }
      if (window) {
        TProgramWindowHost host(SystemClock(), *programPath, request.Body, request.SettingsFile,
                                stop, std::move(display));
        return window->Run(host, argv[0]);
      }
    }
  }
  if (request.Body.empty()) {
    std::cerr << "quillet: no window can be shown (" << *whyNoWindow
              << "); give the message body as arguments or on standard input to send it unattended\n";
    return ExitCode(TExitStatus::esUsage);
  }
  if (wrongModule && request.Output != TOutputMode::Quiet)
    std::cerr << "quillet: " << *wrongModule << "; sending without a window\n";
  // Without any display named this is the usual unattended run, which says nothing about it;
  // nor does a run stopped during the display check, which sends nothing.
  else if (displayNamed && !stop.StopRequested() && request.Output != TOutputMode::Quiet)
    std::cerr << "quillet: no window can be shown (" << *whyNoWindow << "); sending without one\n";
  return RunHeadlessProgram(std::move(request), stop, std::cout, std::cerr, ::isatty(STDOUT_FILENO));
}
