/*
 * Tests of the activity log: each logged line is stamped with the fake clock's time and goes to
 * the form's list, to the log file named in the state and to any added target. The list keeps only
 * its newest 51 lines. The file gets CRLF-ended whole lines, and any failure to write it is
 * reported once on the error stream while the other targets keep every line. BodyLogText blanks
 * control bytes and cuts long bodies, and a run keeps the file it started with.
 */
#include "app/ActivityLog.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <sstream>

#include "FakeClock.h"
#include "FileSizeLimit.h"
#include "ScriptedShell.h"
#include "TempFolder.h"
#include "app/MemoryForm.h"

namespace quillet {
namespace {

using test::TFakeClock;
using test::TTempFolder;

class ActivityLog : public ::testing::Test {
 protected:
  ActivityLog() { state_.LogFileName = folder_.File("quillet_2501.log"); }

  TTempFolder folder_;
  TFakeClock clock_{EncodeDateTime(2025, 1, 31, 14, 5, 9, 0)};
  TMemoryForm form_;
  TAppState state_;
  // Declared after the form, clock and state it is built from, so they exist before it does.
  TActivityLog log_{form_, clock_, state_};
};

TEST_F(ActivityLog, StampsEachLineAndAppendsItToTheFile) {
  folder_.Write("quillet_2501.log", "older\r\n");
  log_.LogLine("Exception");
  // 61 seconds on from 14:05:09 gives the second stamp, 14:06:10.
  clock_.Advance(61'000);
  log_.LogLine("Status : Connected.");
  EXPECT_EQ(form_.LogLines(),
            (std::vector<std::string>{"14:05:09  Exception", "14:06:10  Status : Connected."}));
  EXPECT_EQ(folder_.Read("quillet_2501.log"),
            "older\r\n14:05:09  Exception\r\n14:06:10  Status : Connected.\r\n");
}

TEST_F(ActivityLog, ListKeepsTheNewest51Lines) {
  for (int i = 1; i <= 52; ++i) log_.LogLine("line " + std::to_string(i));
  ASSERT_EQ(form_.LogLines().size(), 51u);
  EXPECT_EQ(form_.LogLines().front(), "14:05:09  line 2");
  EXPECT_EQ(form_.LogLines().back(), "14:05:09  line 52");
}

TEST_F(ActivityLog, EachLineOfAMultiLineTextCounts) {
  // 70 lines plus the two the text makes (its trailing CRLF leaves an empty second line, without a
  // stamp) give 72; the oldest 21 go, so index 48 is still the user's.
  form_.LogLines().assign(70, "typed by the user");  // the user's own lines count as well
  log_.LogLine("! 550 Relaying denied\r\n");
  ASSERT_EQ(form_.LogLines().size(), 51u);
  EXPECT_EQ(form_.LogLines()[48], "typed by the user");
  EXPECT_EQ(form_.LogLines()[49], "14:05:09  ! 550 Relaying denied");
  EXPECT_EQ(form_.LogLines()[50], "");
  EXPECT_EQ(folder_.Read("quillet_2501.log"), "14:05:09  ! 550 Relaying denied\r\n\r\n");

  form_.LogLines().clear();
  // Unstamped; CR, LF and CRLF each end a line, so "\r\n\r\n" yields one empty line.
  log_.ShowLogLine("a\rb\nc\r\n\r\nd");
  EXPECT_EQ(form_.LogLines(), (std::vector<std::string>{"a", "b", "c", "", "d"}));

  std::string tall;
  // The list holds 5 lines, and the 60 "rN" lines plus the empty one after the last "\n" add 61:
  // 66 minus 51 drops those 5 and r1 to r10.
  for (int i = 1; i <= 60; ++i) tall += "r" + std::to_string(i) + "\n";
  log_.ShowLogLine(tall);
  ASSERT_EQ(form_.LogLines().size(), 51u);
  EXPECT_EQ(form_.LogLines().front(), "r11");
}

// A log file another program keeps locked costs the run at most LogFileLockBudgetMs in all, and
// one line on standard error; the lines still reach the screen.
TEST_F(ActivityLog, LockedOrUnwritableFileLeavesTheLineOnScreenOnly) {
  folder_.Write("quillet_2501.log", "held\r\n");
  const std::string file = folder_.File("quillet_2501.log");
  const int holder = ::open(file.c_str(), O_RDONLY);
  ASSERT_GE(holder, 0);
  // The lock is held on a separate open of the file, so the log's own lock attempt cannot succeed.
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  std::ostringstream errors;
  log_.SetErrorStream(errors);
  const TDateTime before = clock_.Now();
  log_.LogLine("while held");
  // The waits are measured on the fake clock, which the log's waiting moves on.
  const double firstMs = (clock_.Now() - before) * MSecsPerDay;
  EXPECT_NEAR(firstMs, LogFileLockWaitMs, 20);
  for (int i = 0; i < 10; ++i) log_.LogLine("still held");
  const double waitedMs = (clock_.Now() - before) * MSecsPerDay;
  // Ten more lines add almost nothing once the budget is spent, and errors holds a single line.
  EXPECT_NEAR(waitedMs, LogFileLockBudgetMs, 40);
  EXPECT_EQ(errors.str(), "quillet: the log file " + file +
                              " is not being written: another program holds its lock\n");
  EXPECT_EQ(folder_.Read("quillet_2501.log"), "held\r\n");
  ::close(holder);
  // Only the first on-screen line is kept; the later stamp 14:05:11 shows the clock moved on by
  // the waits.
  form_.LogLines().erase(form_.LogLines().begin() + 1, form_.LogLines().end());
  log_.LogLine("after");
  EXPECT_EQ(folder_.Read("quillet_2501.log"), "held\r\n14:05:11  after\r\n");

  state_.LogFileName = file;
  // The log follows the state as it is when each line comes, so this line reaches the screen only.
  state_.LogToFile = false;
  log_.LogLine("screen only");
  EXPECT_EQ(form_.LogLines(),
            (std::vector<std::string>{"14:05:09  while held", "14:05:11  after",
                                      "14:05:11  screen only"}));
  EXPECT_EQ(folder_.Read("quillet_2501.log"), "held\r\n14:05:11  after\r\n");
}

// A log file that cannot be opened, or is no regular file (a FIFO would hold the open for
// ever), loses its lines with one line on standard error, once; the run goes on.
TEST_F(ActivityLog, FileThatCannotBeOpenedIsReportedOnce) {
  // A FIFO, whose open would block, stands as the file that is no regular file.
  ASSERT_EQ(::mkfifo(folder_.File("fifo.log").c_str(), 0600), 0);
  const struct {
    std::string file;
    std::string why;
  } cases[] = {
      {folder_.File("no-such-folder/quillet_2501.log"), "No such file or directory"},
      {folder_.File("fifo.log"), "it is a FIFO, not a regular file"},
  };
  for (const auto& c : cases) {
    std::ostringstream errors;
    TMemoryForm form;
    // A fresh log and form per case, so "once" is counted per log; the shared state gets the
    // case's file name after the log is made.
    TActivityLog log(form, clock_, state_);
    log.SetErrorStream(errors);
    state_.LogFileName = c.file;
    log.LogLine("one");
    log.LogLine("two");
    EXPECT_EQ(form.LogLines().size(), 2u);
    EXPECT_EQ(errors.str(), "quillet: the log file " + c.file + " is not being written: " + c.why + "\n");
  }
}

// A line cut off by a crash in its middle is ended before the next line, so no line is glued to
// it; a new log file is for its owner only.
TEST_F(ActivityLog, ANewLineNeverJoinsATornOne) {
  log_.LogLine("first");
  EXPECT_EQ(folder_.Mode("quillet_2501.log"), 0600u);
  // The last line lacks its CRLF, as after a crash mid-write.
  folder_.Write("quillet_2501.log", "14:05:09  first\r\n14:05:09  > Sending : cut o");
  log_.LogLine("next");
  EXPECT_EQ(folder_.Read("quillet_2501.log"),
            "14:05:09  first\r\n14:05:09  > Sending : cut o\r\n14:05:09  next\r\n");
  // Even a single byte with no line end is ended first.
  folder_.Write("quillet_2501.log", "x");
  log_.LogLine("after one byte");
  EXPECT_EQ(folder_.Read("quillet_2501.log"), "x\r\n14:05:09  after one byte\r\n");
}

TEST(ActivityLogBody, ControlBytesShowAsBlanksAndALongBodyIsCut) {
  // A two-byte UTF-8 character, so a cut at byte 1000 would fall inside it.
  const std::string czech = "\xC5\x99";  // one character, two bytes
  std::string cutInCharacter = std::string(999, 'a') + czech + "tail";
  const struct {
    const char* name;
    std::string body;
    std::string shown;
  } cases[] = {
      {"ordinary", "Backup done", "Backup done"},
      {"forged line and ESC", "ok\r\n02:30:01  >> Sent result = OK <<\x1B[2J\x7F",
       "ok  02:30:01  >> Sent result = OK << [2J "},
      {"1000 bytes whole", std::string(1000, 'a'), std::string(1000, 'a')},
      {"1001 bytes cut", std::string(1001, 'a'), std::string(1000, 'a') + " ... (1001 bytes in all)"},
      {"cut back to a character", cutInCharacter,
       std::string(999, 'a') + " ... (" + std::to_string(cutInCharacter.size()) + " bytes in all)"},
  };
  for (const auto& c : cases) EXPECT_EQ(BodyLogText(c.body), c.shown) << c.name;
}

TEST_F(ActivityLog, FileThatCannotGrowHoldsOnlyWholeLines) {
  folder_.Write("quillet_2501.log", "older\r\n");
  std::ostringstream errors;
  log_.SetErrorStream(errors);
  std::ostringstream echo;
  log_.AddTarget(StreamLogTarget(echo));
  {
    // Room for "short" and 20 bytes more: the long line goes in only in part, and is taken out.
    test::TFileSizeLimit limit(7 + 17 + 20);
    log_.LogLine("short");
    log_.LogLine(std::string(40, 'x'));
    log_.LogLine("also too long now");
    log_.LogLine("fits");
  }
  EXPECT_EQ(folder_.Read("quillet_2501.log"), "older\r\n14:05:09  short\r\n14:05:09  fits\r\n");
  EXPECT_EQ(errors.str(), "quillet: the log file " + state_.LogFileName +
                              " is not being written: File too large\n");
  // The other targets lose nothing.
  EXPECT_EQ(form_.LogLines().size(), 4u);
  // The stream target ends lines with "\n" only and still has all four lines.
  EXPECT_EQ(echo.str(), "14:05:09  short\n14:05:09  " + std::string(40, 'x') +
                            "\n14:05:09  also too long now\n14:05:09  fits\n");
}

TEST(ActivityLogMonth, RunKeepsTheFileOfTheMonthItStartedIn) {
  TTempFolder folder;
  // Two seconds later it is 00:00:01 on the next day and month, yet only the first file exists.
  TFakeClock clock(EncodeDateTime(2025, 1, 31, 23, 59, 59, 0));
  TMemoryForm form;
  test::TScriptedShell shell(form, clock, folder.File("quillet"), "");
  ASSERT_TRUE(shell.StartUp());
  clock.Advance(2000);
  shell.LogLine("in February");
  EXPECT_EQ(folder.Entries(), std::vector<std::string>{"quillet_2501.log"});
  EXPECT_EQ(folder.Read("quillet_2501.log"),
            "23:59:59  ---- Program launched 2025-01-31 ----\r\n"
            "23:59:59  Settings file : " + folder.File("quillet.Ini") +
                " (not there yet: Save Settings creates it)\r\n"
            "00:00:01  in February\r\n");
}

}  // namespace
}  // namespace quillet
