#pragma once
// Runs another program from a test: a server beside the test, or the program under test
// itself. Every wait is bounded, and a child never outlives its test: it is killed when the
// object goes, and also when the test process dies (the kernel sends it SIGKILL then).
//
//   TChildOptions options;
//   options.ErrorFile = log;
//   TChildProcess server({"/usr/bin/python3", "server.py"}, options);
//   ...
//   server.Stop();                         // SIGTERM, then SIGKILL after a grace period
//
//   TProgramResult r = RunProgram({"/usr/bin/python3", "check.py", file});
//   EXPECT_EQ(r.ExitStatus, 0) << r.Errors;

#include <sys/types.h>

#include <string>
#include <vector>

namespace quillet::test {

struct TChildOptions {
  // Where the child's standard output and error go; empty: /dev/null.
  std::string OutputFile;
  std::string ErrorFile;
  // The child's working folder; empty: the test's.
  std::string WorkingFolder;
  // Changes to the test's environment: "NAME=value" sets, "NAME" alone removes.
  std::vector<std::string> Environment;
};

class TChildProcess {
 public:
  // Starts argv[0] (a path, not looked up in PATH) with the arguments. Throws
  // std::runtime_error when it cannot be started. Must be created on the thread that stays
  // alive for the child's lifetime: the kernel's parent-death signal follows that thread.
  explicit TChildProcess(const std::vector<std::string>& argv, const TChildOptions& options = {});
  // Stop(0): the child is killed at once.
  ~TChildProcess();
  TChildProcess(const TChildProcess&) = delete;
  TChildProcess& operator=(const TChildProcess&) = delete;

  pid_t Pid() const { return Pid_; }
  // True until the child has ended (it is reaped here once it has).
  bool Running();
  // Waits at most timeoutMs for the child to end; true when it has.
  bool Wait(int timeoutMs);
  // The exit code, or 128 + the signal number for a child ended by a signal; -1 while it runs.
  int ExitStatus() const { return ExitStatus_; }
  // Sends a signal while the child runs.
  void Signal(int signalNumber);
  // SIGTERM, up to graceMs for the child to end, then SIGKILL; always reaps it.
  void Stop(int graceMs = 3000);

 private:
  pid_t Pid_ = -1;
  int ExitStatus_ = -1;
};

struct TProgramResult {
  int ExitStatus = -1;  // as TChildProcess::ExitStatus; -1 when it was killed for its time
  bool TimedOut = false;
  std::string Output;
  std::string Errors;
};

// Runs a program to its end, killing it after timeoutMs.
TProgramResult RunProgram(const std::vector<std::string>& argv, int timeoutMs = 30000,
                          TChildOptions options = {});

}  // namespace quillet::test
