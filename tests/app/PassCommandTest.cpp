// The password command's answer: its first line, taken when the command itself ends; a line
// that is no password, and a command its shell cannot find or run, are setting errors.

#include "app/PassCommand.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <string>

#include "TempFolder.h"

namespace quillet {
namespace {

const std::string NoControl =
    "PassCommand printed a line with a control character; a password or token is one line of "
    "printable text.";

TEST(PassCommand, TheFirstLineIsThePasswordAndAnythingElseSaysWhy) {
  test::TTempFolder folder;
  const std::string notExecutable = folder.Write("token.sh", "echo tok\n");
  ASSERT_EQ(::chmod(notExecutable.c_str(), 0600), 0);
  const struct {
    std::string command;
    std::string password;
    std::string failure;
    bool settingError;
  } cases[] = {
      {"printf 'tok-1\\n'", "tok-1", "", false},
      {"printf 'tok-1'", "tok-1", "", false},
      {"printf 'tok-1\\r\\nsecond line\\n'", "tok-1", "", false},
      {"printf 'p\\303\\251 w\\n'", "p\xC3\xA9 w", "", false},
      // A control byte within the first line: never a password.
      {"printf 'a\\000b\\n'", "", NoControl, true},
      {"printf 'a\\001b\\n'", "", NoControl, true},
      {"printf 'a\\tb\\n'", "", NoControl, true},
      {"printf 'a\\rb\\n'", "", NoControl, true},
      {"printf 'tok\\r'", "", NoControl, true},
      // What its shell cannot find or run fails the same way at every attempt.
      {"no-such-command-7d3f", "",
       "PassCommand cannot be run: its shell ended with exit status 127: /bin/sh: 1: "
       "no-such-command-7d3f: not found",
       true},
      {notExecutable, "",
       "PassCommand cannot be run: its shell ended with exit status 126: /bin/sh: 1: " +
           notExecutable + ": Permission denied",
       true},
      // What may pass: the schedule goes on.
      {"echo no >&2; exit 3", "", "PassCommand ended with exit status 3: no", false},
      {"printf '\\nsecond\\n'", "", "PassCommand printed nothing", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const TPassCommandAnswer answer = RunPassCommand(c.command, 10000, {});
    EXPECT_EQ(answer.Password, c.password);
    EXPECT_EQ(answer.Failure, c.failure);
    EXPECT_EQ(answer.SettingError, c.settingError);
  }
}

// A command that leaves a process behind which keeps its output open: its answer counts as soon
// as the command itself has ended, not when its limit runs out.
TEST(PassCommand, ALeftoverProcessHoldingTheOutputDoesNotHoldTheAnswer) {
  const auto start = std::chrono::steady_clock::now();
  const TPassCommandAnswer answer =
      RunPassCommand("echo tok-2; sleep 3 & sleep 0.1", 60000, {});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(answer.Password, "tok-2");
  EXPECT_EQ(answer.Failure, "");
}

}  // namespace
}  // namespace quillet
