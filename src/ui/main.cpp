// The quillet program: with a body on the command line it sends it unattended, without a window.

#include <iostream>
#include <string>

#include "app/HeadlessRun.h"
#include "platform/CommandLine.h"

int main(int argc, char** argv) {
  using namespace quillet;
  // Joined before any toolkit sees argv: toolkits remove the options they know.
  const std::string body = JoinArguments(argc, argv);
  if (body.empty()) {
    std::cerr << (DisplayAvailable()
                      ? "quillet: this build has no settings window; give the message body as "
                        "arguments to send it\n"
                      : "quillet: no display for the settings window (DISPLAY and "
                        "WAYLAND_DISPLAY are not set); give the message body as arguments to "
                        "send it unattended\n");
    return 2;
  }
  return RunHeadlessProgram(body, std::cout, std::cerr);
}
