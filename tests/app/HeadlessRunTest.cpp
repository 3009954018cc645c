#include "app/HeadlessRun.h"

#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "FakeClock.h"
#include "LogText.h"
#include "ScriptedShell.h"
#include "TempFolder.h"

namespace quillet {
namespace {

using test::TFakeClock;
using test::TScriptedShell;
using test::TTempFolder;

TEST(HeadlessRun, DisplayComesFromTheEnvironment) {
  const struct {
    std::map<std::string, std::string> environment;
    bool display;
  } cases[] = {
      {{}, false},
      {{{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}, false},
      {{{"DISPLAY", ":0"}}, true},
      {{{"WAYLAND_DISPLAY", "wayland-0"}}, true},
      {{{"QT_QPA_PLATFORM", "offscreen"}}, true},
  };
  for (const auto& c : cases) {
    const auto lookup = [&c](const char* name) -> const char* {
      const auto it = c.environment.find(name);
      return it == c.environment.end() ? nullptr : it->second.c_str();
    };
    EXPECT_EQ(DisplayAvailable(lookup), c.display) << c.environment.size();
  }
}

// Stops a run that would not end by itself.
class TBoundedClock final : public TClock {
 public:
  explicit TBoundedClock(TClock& clock) : Clock_(clock) {}
  TDateTime Now() override { return Clock_.Now(); }
  TDateTime MonotonicNow() override { return Clock_.MonotonicNow(); }
  bool Sleep(int milliseconds, const TStopToken& stop) override {
    if (++Sleeps_ > 100'000) throw std::logic_error("the run does not end");
    return Clock_.Sleep(milliseconds, stop);
  }

 private:
  TClock& Clock_;
  int Sleeps_ = 0;
};

// Asks the stop inside its n-th wait, as a signal that comes while the run waits for its next
// tick.
class TStoppingClock final : public TClock {
 public:
  TStoppingClock(TClock& clock, const TStopSource& stop, int n) : Clock_(clock), Stop_(stop), N_(n) {}
  TDateTime Now() override { return Clock_.Now(); }
  TDateTime MonotonicNow() override { return Clock_.MonotonicNow(); }
  bool Sleep(int milliseconds, const TStopToken& stop) override {
    if (++Sleeps_ > 100'000) throw std::logic_error("the run does not end");
    if (Sleeps_ == N_) {
      Stop_.RequestStop();
      StoppedAt = Clock_.MonotonicNow();
    }
    return Clock_.Sleep(milliseconds, stop);
  }
  TDateTime StoppedAt = 0;

 private:
  TClock& Clock_;
  TStopSource Stop_;
  int N_;
  int Sleeps_ = 0;
};

// A form whose status bar fails once, at its n-th update.
class TFlakyForm : public TMemoryForm {
 public:
  explicit TFlakyForm(int failingUpdate) : FailingUpdate_(failingUpdate) {}
  void SetPanelText(int index, const std::string& text) override {
    if (++Updates_ == FailingUpdate_) throw std::runtime_error("status bar");
    TMemoryForm::SetPanelText(index, text);
  }

 private:
  int FailingUpdate_;
  int Updates_ = 0;
};

class Headless : public ::testing::Test {
 protected:
  void Start(const std::string& body, std::ostream* echo = nullptr) {
    folder_.Write("quillet.Ini", "[Cfg]\r\n");  // a run with a body needs its settings file
    shell_ = std::make_unique<TScriptedShell>(form_, clock_, folder_.File("quillet"), body,
                                              stop_.Token());
    if (echo != nullptr) shell_->Log().AddTarget(StreamLogTarget(*echo));
    shell_->State().Windowed = false;  // as the program runs without a window
    ASSERT_TRUE(shell_->StartUp());
  }
  int Run() {
    TBoundedClock bounded(clock_);
    return RunHeadless(*shell_, form_, bounded, stop_.Token());
  }
  std::vector<std::string> Texts() const { return test::WithoutTimeStamps(form_.LogLines()); }

  TTempFolder folder_;
  TFakeClock clock_;
  TFlakyForm form_{0};
  std::unique_ptr<TScriptedShell> shell_;
  TStopSource stop_;
};

TEST_F(Headless, RunsUntilTheShellClosesAndEchoesEveryLine) {
  std::ostringstream echo;
  Start("hello", &echo);
  shell_->LogLine("two\r\nlines");  // each line of a text on a line of its own
  const int status = Run();
  EXPECT_EQ(status, 75);
  EXPECT_EQ(shell_->AttemptTimes.size(), 11u);
  EXPECT_TRUE(form_.Closed());
  std::string lines;
  for (const auto& line : form_.LogLines()) lines += line + "\n";
  EXPECT_EQ(echo.str(), lines);
  // Nothing waits for a window: the first attempt at once, the end right after the last.
  ASSERT_EQ(shell_->AttemptTimes.size(), 11u);
  EXPECT_EQ(shell_->AttemptTimes.front(), shell_->State().StartTime);
  EXPECT_EQ(clock_.Now(), shell_->AttemptTimes.back());
  const std::string& logFile = shell_->State().LogFileName;
  EXPECT_EQ(folder_.Read(logFile.substr(logFile.rfind('/') + 1)), [&] {
    std::string file;
    for (const auto& line : form_.LogLines()) file += line + "\r\n";
    return file;
  }());
}

TEST_F(Headless, CloseRequestIsHandledAsTheCloseButton) {
  const struct {
    const char* name;
    bool succeed;
    std::vector<std::string> lastTexts;
    int status;
  } cases[] = {
      // Refused once, then the close sequence of the next tick.
      {"while retrying", false, {">> Sent result = Error <<", "---- Program closed ----"}, 75},
      // The success ends the run in its own tick, closing line and all.
      {"after a success", true, {">> Sent result = OK <<", "---- Program closed ----"}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    form_ = TFlakyForm(0);
    stop_ = TStopSource();
    Start("hello");
    shell_->Attempt = [this, &c] {
      if (shell_->AttemptTimes.size() == 2) stop_.RequestStop();  // a signal during the attempt
      return c.succeed && shell_->AttemptTimes.size() == 2;
    };
    EXPECT_EQ(Run(), c.status);
    EXPECT_EQ(shell_->AttemptTimes.size(), 2u);
    const auto texts = Texts();
    ASSERT_GE(texts.size(), c.lastTexts.size());
    const auto tail = texts.end() - static_cast<long>(c.lastTexts.size());
    EXPECT_EQ(std::vector<std::string>(tail, texts.end()), c.lastTexts);
  }
}

// A stop asked while the run waits between attempts wakes that wait: the run closes at the moment
// of the stop, not a tick later.
TEST_F(Headless, AStopWakesTheWaitBetweenAttempts) {
  Start("hello");
  shell_->Attempt = [] { return false; };
  TStoppingClock clock(clock_, stop_, 10);
  EXPECT_EQ(RunHeadless(*shell_, form_, clock, stop_.Token()), 75);
  EXPECT_EQ(shell_->AttemptTimes.size(), 1u);
  ASSERT_GT(clock.StoppedAt, 0);
  EXPECT_EQ(clock_.MonotonicNow(), clock.StoppedAt);
  EXPECT_EQ(Texts().back(), "---- Program closed ----");
}

TEST_F(Headless, ErrorInATickIsLoggedAndTheNextTickRuns) {
  form_ = TFlakyForm(3);  // panel 0 at start-up, the panels of the first tick
  folder_.Write("quillet.Ini", "[Cfg]\r\n");  // the log holds the run's own lines only
  Start("hello");
  shell_->Attempt = [] { return true; };
  EXPECT_EQ(Run(), 0);
  const auto texts = Texts();
  ASSERT_EQ(texts.size(), 4u);
  EXPECT_EQ(texts[1], "Exception: status bar");
  EXPECT_EQ(texts[2], ">> Sent result = OK <<");
  EXPECT_EQ(texts[3], "---- Program closed ----");
}

// From the closing line on, a late SIGTERM and a second one (which would otherwise end the
// program by the signal) leave the outcome alone, also once the handlers' owner is gone. Each
// case runs in a process of its own.
TEST(CloseSignals, FromTheClosingLineOnTheyAreIgnored) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto lateSignals = [](bool closingLine) {
    const TStopSource stop;
    {
      const TCloseSignals signals(stop);
      if (closingLine) TCloseSignals::IgnoreFromNow();
      ::raise(SIGTERM);
      ::raise(SIGTERM);
    }
    ::raise(SIGTERM);
    std::exit(0);
  };
  EXPECT_EXIT(lateSignals(true), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(lateSignals(false), ::testing::KilledBySignal(SIGTERM), "");
}

}  // namespace
}  // namespace quillet
