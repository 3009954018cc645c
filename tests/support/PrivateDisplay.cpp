#include "PrivateDisplay.h"

#include <filesystem>
#include <vector>

#include "WaitUntil.h"

namespace quillet::test {

TPrivateDisplay::TPrivateDisplay() {
  TChildOptions options;
  options.OutputFile = folder_.File("display");  // -displayfd 1 writes the number here
  options.ErrorFile = folder_.File("errors");
  server_ = std::make_unique<TChildProcess>(
      std::vector<std::string>{"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0",
                               "1024x768x24", "-nolisten", "tcp"},
      options);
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
    shown = r.ExitStatus == 0 && r.Output.find("Map State: IsViewable") != std::string::npos;
    return shown || !program.Running();
  }, 100);
  return shown;
}

}  // namespace quillet::test
