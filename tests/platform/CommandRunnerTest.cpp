#include "platform/CommandRunner.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <string>

namespace quillet {
namespace {

using TEnd = TCommandResult::TEnd;

// Whether the process runs: gone, or ended and not yet reaped (a zombie), is not.
bool Running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z' &&
         line[close + 2] != 'X';
}

TEST(CommandRunner, HowACommandEnds) {
  const TCommandLimits quick{300, 1024, 64};
  const struct {
    const char* command;
    TEnd end;
    int status;
    const char* output;
    const char* errors;
  } cases[] = {
      {"printf 'token\\nmore'", TEnd::ceExited, 0, "token\nmore", ""},
      {"echo half; echo why >&2; exit 3", TEnd::ceExited, 3, "half\n", "why\n"},
      {"kill -9 $$", TEnd::ceSignalled, SIGKILL, "", ""},
      // Standard input is /dev/null: there is nothing to read, and no descriptor is free for
      // a file the command opens to take its place.
      {"cat; readlink /proc/self/fd/0", TEnd::ceExited, 0, "/dev/null\n", ""},
      {"sleep 30", TEnd::ceTimedOut, 0, "", ""},
      {"head -c 5000 /dev/zero", TEnd::ceOutputTooLarge, 0, "", ""},
      {"echo x; exec >&-; exec 2>&-; sleep 30", TEnd::ceTimedOut, 0, "x\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const auto start = std::chrono::steady_clock::now();
    const TCommandResult r = RunCommand(c.command, quick, {});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(r.End, c.end);
    if (c.end == TEnd::ceExited || c.end == TEnd::ceSignalled) {
      EXPECT_EQ(r.Status, c.status);
    }
    EXPECT_EQ(r.Output, c.output);
    if (c.end == TEnd::ceExited) {
      EXPECT_EQ(r.Errors.substr(0, std::string(c.errors).size()), c.errors);
    }
  }
}

// The answer comes when the command itself ends, with what it printed by then: a process it
// left behind that keeps the output open neither holds the wait nor is ended.
TEST(CommandRunner, AProcessLeftBehindIsNeitherAwaitedNorEnded) {
  const auto start = std::chrono::steady_clock::now();
  const TCommandResult r =
      RunCommand("sleep 30 & echo $!; echo gone >&2", TCommandLimits{60000, 1024, 64}, {});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(r.End, TEnd::ceExited);
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(r.Errors, "gone\n");
  ASSERT_FALSE(r.Output.empty());
  const pid_t left = static_cast<pid_t>(std::stol(r.Output));
  EXPECT_TRUE(Running(left)) << "the process left behind was ended";
  ::kill(left, SIGKILL);
}

// A stop ends the command and everything it started, at once.
TEST(CommandRunner, AStopEndsTheWholeGroup) {
  const TStopSource stop = TStopSource::After(100);
  const auto start = std::chrono::steady_clock::now();
  const TCommandResult r =
      RunCommand("sleep 60 & echo $! ; sleep 60", TCommandLimits{60000, 1024, 64}, stop.Token());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(r.End, TEnd::ceStopped);
  ASSERT_FALSE(r.Output.empty());
  const pid_t background = static_cast<pid_t>(std::stol(r.Output));
  EXPECT_FALSE(Running(background)) << "the background child lives on";
}

}  // namespace
}  // namespace quillet
