#include "platform/CommandRunner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/Deadline.h"
#include "platform/UniqueFd.h"

extern char** environ;

namespace quillet {
namespace {

// Both ends of a pipe, closed on every path.
struct TPipe {
  int Read = -1;
  int Write = -1;
  // The read end does not block; the write end, the command's, does.
  bool Open() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    Read = fds[0];
    Write = fds[1];
    return ::fcntl(Read, F_SETFL, O_NONBLOCK) == 0;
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

// A descriptor that becomes readable when the child pid ends; -1 where the system has none.
int PidFd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// Whether the child pid has ended; it is reaped then, its status in status.
bool Reaped(pid_t pid, int& status) {
  for (;;) {
    const pid_t waited = ::waitpid(pid, &status, WNOHANG);
    if (waited == pid) return true;
    if (waited < 0 && errno == EINTR) continue;
    return false;
  }
}

// Reads from the non-blocking fd what is there now, keeping the first keep bytes in text and
// dropping the rest; open turns false at the end of the stream. One read, or with drain, reads
// until nothing is left (or keep bytes are kept).
void ReadAvailable(int fd, bool& open, std::string& text, std::size_t keep, bool drain) {
  char buffer[4096];
  while (open) {
    if (drain && text.size() >= keep) return;
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno == EAGAIN) return;
    if (got <= 0) {
      open = false;
      return;
    }
    const std::size_t room = keep > text.size() ? keep - text.size() : 0;
    text.append(buffer, std::min(room, static_cast<std::size_t>(got)));
    if (!drain) return;
  }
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
  // Nothing to read, never a closed descriptor: a file the command opens would take its place.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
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

  // The answer is what the command printed by the time it ends: a process it left behind that
  // keeps the output open neither holds the wait nor is ended.
  const TUniqueFd exited(PidFd(pid));
  const TDeadline deadline = TDeadline::In(limits.TimeoutMs);
  bool outOpen = true, errOpen = true;
  int status = 0;
  bool ended = false;
  while (!ended) {
    pollfd fds[4] = {{outOpen ? out.Read : -1, POLLIN, 0},
                     {errOpen ? err.Read : -1, POLLIN, 0},
                     {stop.WakeFd(), POLLIN, 0},
                     {exited.Get(), POLLIN, 0}};
    // Without a descriptor for the process's end, it is looked for now and then.
    const int wait = exited.Valid() ? deadline.LeftMs() : std::min(deadline.LeftMs(), 10);
    const int n = ::poll(fds, 4, wait);
    if (n < 0 && errno == EINTR) continue;
    if (fds[2].revents & POLLIN) {
      result.End = TCommandResult::TEnd::ceStopped;
      break;
    }
    ended = Reaped(pid, status);
    // What it printed before it ended is in the pipes: read without waiting for more.
    ReadAvailable(out.Read, outOpen, result.Output, limits.MaxOutputBytes + 1, ended);
    ReadAvailable(err.Read, errOpen, result.Errors, limits.MaxErrorBytes, ended);
    if (result.Output.size() > static_cast<size_t>(limits.MaxOutputBytes)) {
      result.End = TCommandResult::TEnd::ceOutputTooLarge;
      result.Output.clear();
      break;
    }
    if (!ended && deadline.Passed()) {
      result.End = TCommandResult::TEnd::ceTimedOut;
      break;
    }
  }
  if (!ended) {
    EndGroup(pid);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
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
