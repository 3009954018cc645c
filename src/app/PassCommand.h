#pragma once
// The password command: run before an attempt logs in, its first line of output is the password
// or token. What it gave is told in one line, and whether another attempt could change that.

#include <string>

#include "platform/StopToken.h"

namespace quillet {

struct TPassCommandAnswer {
  std::string Password;  // the first line of its output, without its line end
  std::string Failure;   // empty when Password is the answer; else one line that says why not
  // No later attempt can change it: its shell cannot find or run the command (exit status 126
  // or 127), or the line it gave holds a control byte, so it is no password.
  bool SettingError = false;
};

// Runs command (platform/CommandRunner.h) for at most timeoutMs; a stop ends it at once, with
// the attempt's stop line as the failure. Never throws for what the command does.
TPassCommandAnswer RunPassCommand(const std::string& command, int timeoutMs,
                                  const TStopToken& stop);

}  // namespace quillet
