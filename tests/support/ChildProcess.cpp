/*
 * Starts a program with fork and execve, its standard streams redirected to files or /dev/null,
 * and tracks it until it is reaped. Everything the child needs (pointer arrays, file paths, the
 * parent's pid) is built before the fork. Running reaps without blocking and records the exit
 * status; Wait polls Running, and Stop escalates from SIGTERM to SIGKILL, then blocks to reap.
 * RunProgram adds a temporary folder holding the output files.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "TempFolder.h"
#include "WaitUntil.h"

extern char** environ;

namespace quillet::test {
namespace {

// Copies the whole environment, then applies each change in order: every entry of that name is
// removed, and the change is appended only if it holds an '='; "LANG" removes LANG, "LANG=C"
// replaces it.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& changes) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  for (const std::string& change : changes) {
    const std::string name = change.substr(0, change.find('='));
    std::erase_if(env, [&](const std::string& e) { return e.compare(0, name.size() + 1, name + "=") == 0; });
    if (change.find('=') != std::string::npos) env.push_back(change);
  }
  return env;
}

// The pointers refer into the strings' buffers, so strings must outlive the array and not change
// meanwhile; the trailing null ends the array as execve needs.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> p;
  for (std::string& s : strings) p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

// In the child between fork and exec only async-signal-safe calls are allowed: everything
// it needs is prepared before the fork.
[[noreturn]] void ExecChild(pid_t parent, char* const* argv, char* const* envp,
                            const char* out, const char* err, const char* folder) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // A parent already gone would never trigger the death signal, so the child ends instead of
  // running orphaned.
  if (::getppid() != parent) ::_exit(126);  // the parent died before the line above
  const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int o = ::open(out, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int e = ::open(err, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  // Any failure to set up the streams ends the child with 126, apart from 127 for a failed execve.
  if (in < 0 || o < 0 || e < 0 || ::dup2(in, 0) < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0)
    ::_exit(126);
  // Sockets the test holds must not live on in the child: a peer would never see them close.
  ::close_range(3, ~0U, 0);
  // An empty folder keeps the test's working folder.
  if (*folder && ::chdir(folder) != 0) ::_exit(126);
  ::execve(argv[0], argv, envp);
  ::_exit(127);
}

}  // namespace

TChildProcess::TChildProcess(const std::vector<std::string>& argv, const TChildOptions& options) {
  if (argv.empty()) throw std::invalid_argument("TChildProcess: no program");
  std::vector<std::string> args = argv;
  std::vector<std::string> env = ChildEnvironment(options.Environment);
  std::vector<char*> argp = Pointers(args);
  std::vector<char*> envp = Pointers(env);
  const std::string out = options.OutputFile.empty() ? "/dev/null" : options.OutputFile;
  const std::string err = options.ErrorFile.empty() ? "/dev/null" : options.ErrorFile;
  const pid_t parent = ::getpid();

  // The child gets a copy of these vectors, so the pointers prepared above stay valid there until
  // execve.
  Pid_ = ::fork();
  if (Pid_ < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  if (Pid_ == 0)
    ExecChild(parent, argp.data(), envp.data(), out.c_str(), err.c_str(),
              options.WorkingFolder.c_str());
}

TChildProcess::~TChildProcess() { Stop(0); }

bool TChildProcess::Running() {
  if (Pid_ < 0) return false;
  int status = 0;
  const pid_t r = ::waitpid(Pid_, &status, WNOHANG);
  if (r == 0) return true;
  // A normal exit keeps its code; a signal becomes 128 plus its number, so SIGKILL (9) gives 137.
  if (r == Pid_) ExitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  Pid_ = -1;  // reaped (or lost: nothing left to wait for either way)
  return false;
}

bool TChildProcess::Wait(int timeoutMs) {
  return WaitUntil(timeoutMs, [this] { return !Running(); }, 10);
}

void TChildProcess::Signal(int signalNumber) {
  if (Running()) ::kill(Pid_, signalNumber);
}

void TChildProcess::Stop(int graceMs) {
  if (!Running()) return;
  if (graceMs > 0) {
    ::kill(Pid_, SIGTERM);
    // A true Wait has already reaped the child through Running.
    if (Wait(graceMs)) return;
  }
  ::kill(Pid_, SIGKILL);
  int status = 0;
  // The blocking wait after SIGKILL reaps the child so no zombie remains.
  if (::waitpid(Pid_, &status, 0) == Pid_)
    ExitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  Pid_ = -1;
}

TProgramResult RunProgram(const std::vector<std::string>& argv, int timeoutMs,
                          TChildOptions options) {
  // The folder outlives the child's scope, so the files are read after the child has been reaped.
  TTempFolder folder;
  options.OutputFile = folder.File("out");
  options.ErrorFile = folder.File("err");
  TProgramResult result;
  {
    TChildProcess child(argv, options);
    if (child.Wait(timeoutMs)) {
      result.ExitStatus = child.ExitStatus();
    } else {
      result.TimedOut = true;
      // ExitStatus is never copied on this path, so the result keeps -1.
      child.Stop(0);
    }
  }
  result.Output = folder.Read("out");
  result.Errors = folder.Read("err");
  return result;
}

}  // namespace quillet::test
