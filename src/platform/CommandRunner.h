#pragma once
// Runs a command of the user's (through /bin/sh -c) to read what it prints: in a process group
// of its own, with /dev/null as standard input, within a time limit and an output limit, and
// ended with its whole group when a stop is asked.

#include <string>

#include "platform/StopToken.h"

namespace quillet {

struct TCommandLimits {
  int TimeoutMs = 30 * 1000;
  int MaxOutputBytes = 64 * 1024;  // of standard output; more is a failure
  int MaxErrorBytes = 4 * 1024;    // of standard error kept; the rest is read and dropped
};

struct TCommandResult {
  enum class TEnd { ceExited, ceSignalled, ceTimedOut, ceOutputTooLarge, ceStopped, ceNotStarted };
  TEnd End = TEnd::ceNotStarted;
  int Status = 0;        // ceExited: the exit status; ceSignalled: the signal number
  std::string Output;    // what it wrote on standard output (at most MaxOutputBytes)
  std::string Errors;    // the start of what it wrote on standard error
  std::string Problem;   // ceNotStarted: why not
  // Exited with status 0.
  bool Succeeded() const { return End == TEnd::ceExited && Status == 0; }
};

// Runs command and waits for it to end, at most limits.TimeoutMs; a stop ends the wait at once.
// Its output is what it printed by the time it ended: a process it started and left running
// (one that keeps the output open, say) neither holds the wait nor is ended. A command still
// running at the limit or the stop, or that writes more than MaxOutputBytes, is ended with its
// group (SIGTERM, then SIGKILL). Never throws for what the command does; ceNotStarted when no
// process could be made.
TCommandResult RunCommand(const std::string& command, const TCommandLimits& limits,
                          const TStopToken& stop);

}  // namespace quillet
