/*
 * Starts Xvfb with its output and errors in files of a temporary folder, and takes the display
 * number it writes there as its name. WaitForWindow asks xwininfo repeatedly whether a window with
 * the title is viewable.
 */
#include "PrivateDisplay.h"

#include <filesystem>
#include <vector>

#include "WaitUntil.h"

namespace quillet::test {

std::string UnservedDisplay() {
  for (int n = 4242; n < 4342; ++n)
    if (!std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n)))
      return ":" + std::to_string(n);
  return {};
}

TPrivateDisplay::TPrivateDisplay(const std::string& authFile) {
  TChildOptions options;
  options.OutputFile = folder_.File("display");  // -displayfd 1 writes the number here
  options.ErrorFile = folder_.File("errors");
  std::vector<std::string> argv{"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0",
                                "1024x768x24", "-nolisten", "tcp"};
  if (!authFile.empty()) argv.insert(argv.end(), {"-auth", authFile});
  server_ = std::make_unique<TChildProcess>(argv, options);
  // Polls every 50 ms. The number counts only once its closing newline is in the file, so a
  // half-written number is never taken. The wait also ends when Xvfb exits, leaving name_ empty.
  WaitUntil(10000, [this] {
    const std::string number =
        std::filesystem::exists(folder_.File("display")) ? folder_.Read("display") : "";
    if (!number.empty() && number.back() == '\n')
      name_ = ":" + number.substr(0, number.size() - 1);
    return !name_.empty() || !server_->Running();
  }, 50);
}

std::string TPrivateDisplay::Errors() const {
  return std::filesystem::exists(folder_.File("errors")) ? folder_.Read("errors") : "";
}

bool TPrivateDisplay::WaitForWindow(TChildProcess& program, const std::string& title,
                                    int timeoutMs) const {
  bool shown = false;
  WaitUntil(timeoutMs, [&] {
    const auto r = RunProgram({"/usr/bin/xwininfo", "-display", name_, "-name", title}, 5000);
    // The window must be viewable, not just exist. The loop also stops once the program has ended,
    // with shown holding the last answer.
    shown = r.ExitStatus == 0 && r.Output.find("Map State: IsViewable") != std::string::npos;
    return shown || !program.Running();
  }, 100);
  return shown;
}

}  // namespace quillet::test
