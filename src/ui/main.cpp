// The quillet program: the settings window when one can really be shown, otherwise an unattended
// run without a window. The program itself carries no GUI toolkit: the window is a module loaded
// only when it is about to be shown.

#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "app/HeadlessRun.h"
#include "app/WindowModule.h"
#include "platform/CommandLine.h"

int main(int argc, char** argv) {
  using namespace quillet;
  // Joined before any toolkit sees argv: toolkits remove the options they know.
  const std::string body = JoinArguments(argc, argv);
  std::optional<std::string> whyNoWindow = "DISPLAY and WAYLAND_DISPLAY are not set";
  const bool displayNamed = DisplayAvailable();
  if (displayNamed) {
    const std::optional<std::string> programPath = ProgramPathOrReport(std::cerr);
    if (!programPath) return 1;
    std::unique_ptr<TWindowModule> window;
    try {
      window = TWindowModule::Load(*programPath);
      whyNoWindow = window->WhyNoWindow();
    } catch (const std::exception& e) {
      whyNoWindow = e.what();
    }
    if (!whyNoWindow) return window->Run(argv[0], body);
  }
  if (body.empty()) {
    std::cerr << "quillet: no window can be shown (" << *whyNoWindow
              << "); give the message body as arguments to send it unattended\n";
    return 2;
  }
  // Without any display named this is the usual unattended run, which says nothing about it.
  if (displayNamed)
    std::cerr << "quillet: no window can be shown (" << *whyNoWindow << "); sending without one\n";
  return RunHeadlessProgram(body, std::cout, std::cerr);
}
