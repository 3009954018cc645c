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
#include "app/WindowStartWatch.h"

int main(int argc, char** argv) {
  using namespace quillet;
  // Obeyed from the start: a signal while standard input is read, the display is checked or the
  // window starts is not lost.
  const TStopSource stop;
  const TCloseSignals closeSignals(stop);
  // Read before any toolkit sees argv: toolkits remove the options they know.
  TProgramRequest request = ReadProgramRequest(argc, argv, STDIN_FILENO, stop.Token());
  if (request.Action == TProgramAction::Seal)
    return RunSealProgram(STDIN_FILENO, std::cout, std::cerr);
  if (request.Action == TProgramAction::SignIn)
    return RunSignInProgram(request, stop, STDIN_FILENO, std::cout, std::cerr);
  if (request.Action != TProgramAction::Run)
    return AnswerProgramRequest(request, std::cout, std::cerr);
  const bool outIsTerminal = ::isatty(STDOUT_FILENO);
  // Nothing to send, or stopped already: a run without a window logs it and ends.
  if (request.NothingToSend || stop.StopRequested())
    return RunHeadlessProgram(std::move(request), stop, std::cout, std::cerr, outIsTerminal);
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
      // Until the window's shell takes the stop over, a stop ends the run as one without a
      // window would, even while the toolkit is stuck in its connect.
      // (A copy of the request: this thread may be reading it meanwhile.)
      TWindowStartWatch startWatch(stop.Token(), [&] {
        return RunHeadlessProgram(TProgramRequest(request), stop, std::cout, std::cerr,
                                  outIsTerminal);
      });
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
                                stop, std::move(display), &startWatch);
        return window->Run(host, argv[0]);
      }
      startWatch.TakeOver();
    }
  }
  // Stopped during the display check: the run ends as any stopped run, sending nothing.
  if (stop.StopRequested())
    return RunHeadlessProgram(std::move(request), stop, std::cout, std::cerr, outIsTerminal);
  if (request.Body.empty()) {
    std::cerr << "quillet: no window can be shown (" << *whyNoWindow
              << "); give the message body as arguments or on standard input to send it unattended\n";
    return ExitCode(TExitStatus::esUsage);
  }
  if (wrongModule && request.Output != TOutputMode::Quiet)
    std::cerr << "quillet: " << *wrongModule << "; sending without a window\n";
  // Without any display named this is the usual unattended run, which says nothing about it.
  else if (displayNamed && request.Output != TOutputMode::Quiet)
    std::cerr << "quillet: no window can be shown (" << *whyNoWindow << "); sending without one\n";
  return RunHeadlessProgram(std::move(request), stop, std::cout, std::cerr, outIsTerminal);
}
