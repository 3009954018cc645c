#include "platform/CommandRunner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/Deadline.h"

extern char** environ;

namespace quillet {
namespace {

// Both ends of a pipe, closed on every path.
struct TPipe {
  int Read = -1;
  int Write = -1;
  bool Open() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    Read = fds[0];
    Write = fds[1];
    return true;
  }
  void CloseWrite() {
    if (Write >= 0) ::close(Write);
    Write = -1;
  }
  ~TPipe() {
    if (Read >= 0) ::close(Read);
    CloseWrite();
  }
};

// Ends the group: a polite signal first, then one that cannot be refused.
void EndGroup(pid_t group) {
  ::kill(-group, SIGTERM);
  for (int i = 0; i < 20; ++i) {
    if (::kill(-group, 0) != 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(-group, SIGKILL);
}

}  // namespace

TCommandResult RunCommand(const std::string& command, const TCommandLimits& limits,
                          const TStopToken& stop) {
  TCommandResult result;
  TPipe out, err;
  if (!out.Open() || !err.Open()) {
    result.Problem = std::strerror(errno);
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  posix_spawn_file_actions_addclose(&actions, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out.Write, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err.Write, STDERR_FILENO);
  // Its own group, so that a stop ends whatever it started; the signals this program ignores or
  // blocks are the command's own again.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int signal : {SIGPIPE, SIGXFSZ, SIGINT, SIGTERM}) sigaddset(&defaults, signal);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                            POSIX_SPAWN_SETSIGDEF);
  const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, "/bin/sh", &actions, &attributes,
                                    const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) {
    result.Problem = std::strerror(spawned);
    return result;
  }
  out.CloseWrite();
  err.CloseWrite();

  const TDeadline deadline = TDeadline::In(limits.TimeoutMs);
  bool outOpen = true, errOpen = true;
  char buffer[4096];
  while (outOpen || errOpen) {
    pollfd fds[3] = {{outOpen ? out.Read : -1, POLLIN, 0},
                     {errOpen ? err.Read : -1, POLLIN, 0},
                     {stop.WakeFd(), POLLIN, 0}};
    const int n = ::poll(fds, 3, deadline.LeftMs());
    if (n < 0 && errno == EINTR) continue;
    if (fds[2].revents & POLLIN) {
      result.End = TCommandResult::TEnd::ceStopped;
      break;
    }
    if (n == 0) {
      result.End = TCommandResult::TEnd::ceTimedOut;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
      if (got <= 0) {
        (i == 0 ? outOpen : errOpen) = false;
      } else if (i == 0) {
        result.Output.append(buffer, static_cast<size_t>(got));
      } else if (result.Errors.size() < static_cast<size_t>(limits.MaxErrorBytes)) {
        result.Errors.append(buffer, static_cast<size_t>(got));
      }
    }
    if (result.Output.size() > static_cast<size_t>(limits.MaxOutputBytes)) {
      result.End = TCommandResult::TEnd::ceOutputTooLarge;
      result.Output.clear();
      break;
    }
  }
  if (result.End != TCommandResult::TEnd::ceNotStarted) {
    EndGroup(pid);
  }
  // Its output has ended; the command itself ends within what is left of the limit.
  int status = 0;
  for (;;) {
    const pid_t waited = ::waitpid(pid, &status, result.End == TCommandResult::TEnd::ceNotStarted ? WNOHANG : 0);
    if (waited == pid) break;
    if (waited < 0 && errno != EINTR) break;
    if (waited == 0) {
      if (deadline.Passed() || stop.StopRequested()) {
        result.End = stop.StopRequested() ? TCommandResult::TEnd::ceStopped
                                          : TCommandResult::TEnd::ceTimedOut;
        EndGroup(pid);
        ::waitpid(pid, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  if (result.End == TCommandResult::TEnd::ceNotStarted) {
    if (WIFEXITED(status)) {
      result.End = TCommandResult::TEnd::ceExited;
      result.Status = WEXITSTATUS(status);
    } else {
      result.End = TCommandResult::TEnd::ceSignalled;
      result.Status = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }
  }
  return result;
}

}  // namespace quillet
