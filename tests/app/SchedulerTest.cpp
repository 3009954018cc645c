#include <gtest/gtest.h>
#include <memory>
#include <vector>

#include "FakeClock.h"
#include "LogText.h"
#include "ScriptedShell.h"
#include "TempFolder.h"
#include "app/MemoryForm.h"

namespace quillet {
namespace {

using test::TFakeClock;
using test::TScriptedShell;
using test::TTempFolder;

const std::string Refused = "! Socket Error # 10061  Connection refused.";

// Seconds lost to rounding in date-time values of days since 1899.
constexpr double Slack = 1e-4;

// The shell over the in-memory form, ticked every 300 ms on the fake clock as the window's timer
// would. Event handling in the close sequence is recorded and delivers a tick, which must find
// the shell busy.
class Scheduler : public ::testing::Test {
 protected:
  void Start(const std::string& body, bool windowed = true) {
    folder_.Write("quillet.Ini", "[Cfg]\r\n");  // a run with a body needs its settings file
    shell_ = std::make_unique<TScriptedShell>(form_, clock_, folder_.File("quillet"), body);
    shell_->State().Windowed = windowed;
    form_.OnCloseQuery = [this](bool& canClose) { shell_->FormCloseQuery(canClose); };
    form_.OnProcessMessages = [this] {
      eventRounds_.push_back(Seconds(clock_.Now()));
      busyInRounds_ = busyInRounds_ && shell_->TickBusy();
      shell_->tmr1Timer();
    };
    ASSERT_TRUE(shell_->StartUp());
  }

  // Every attempt fails with a refused connection, except those whose numbers (1-based) are in
  // succeeding.
  void AttemptsSucceedOn(std::vector<int> succeeding) {
    shell_->Attempt = [this, succeeding] {
      const int n = static_cast<int>(shell_->AttemptTimes.size());
      for (int s : succeeding)
        if (s == n) return true;
      shell_->LogLine(Refused);
      return false;
    };
  }

  // Ticks until the form closes or `seconds` have passed.
  void TickFor(double seconds) {
    const TDateTime end = AddSeconds(clock_.Now(), seconds);
    for (int i = 0; i < 100'000 && !form_.Closed() && clock_.Now() < end; ++i) {
      shell_->tmr1Timer();
      if (!form_.Closed()) clock_.Advance(300);
    }
  }

  double Seconds(TDateTime t) const { return (t - shell_->State().StartTime) * SecsPerDay; }

  std::vector<double> AttemptSeconds() const {
    std::vector<double> seconds;
    for (TDateTime t : shell_->AttemptTimes) seconds.push_back(Seconds(t));
    return seconds;
  }

  // The log texts without their time stamps.
  std::vector<std::string> Texts() const { return test::WithoutTimeStamps(form_.LogLines()); }

  // The close sequence ran once, starting at a tick in (due, due + one tick], and the form closed
  // after its ten rounds of about a second.
  void ExpectCloseSequenceAfter(double due) {
    ASSERT_EQ(eventRounds_.size(), 10u);
    EXPECT_GT(eventRounds_.front(), due);
    EXPECT_LE(eventRounds_.front(), due + 0.3 + Slack);
    EXPECT_NEAR(Seconds(clock_.Now()) - eventRounds_.front(), 1.0, Slack);
    EXPECT_TRUE(busyInRounds_);
    EXPECT_TRUE(form_.Closed());
  }

  TTempFolder folder_;
  TFakeClock clock_;
  TMemoryForm form_;
  std::unique_ptr<TScriptedShell> shell_;
  std::vector<double> eventRounds_;
  bool busyInRounds_ = true;
};

TEST_F(Scheduler, UnattendedRunRetriesEvery20SecondsAndClosesAfterItsLastAttempt) {
  const struct {
    const char* name;
    std::vector<int> succeeding;
    std::size_t attempts;
    const char* lastResult;
    int exitStatus;
  } cases[] = {
      {"every attempt refused", {}, 11, ">> Sent result = Error <<", 75},
      {"first attempt succeeds", {1}, 1, ">> Sent result = OK <<", 0},
      {"eleventh attempt succeeds", {11}, 11, ">> Sent result = OK <<", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    form_ = TMemoryForm();
    eventRounds_.clear();
    Start("hello world");
    AttemptsSucceedOn(c.succeeding);
    TickFor(400);

    const auto at = AttemptSeconds();
    ASSERT_EQ(at.size(), c.attempts);
    // Each attempt starts on the first tick after it is due: 1 s after the start, then 20 s
    // after the tick of the one before.
    EXPECT_GT(at[0], 1.0);
    EXPECT_LE(at[0], 1.3 + Slack);
    for (std::size_t i = 1; i < at.size(); ++i) {
      EXPECT_GT(at[i] - at[i - 1], 20.0) << "attempt " << i + 1;
      EXPECT_LE(at[i] - at[i - 1], 20.3 + Slack) << "attempt " << i + 1;
    }
    ExpectCloseSequenceAfter(at.back() + 5);
    EXPECT_EQ(shell_->State().AttemptCount, static_cast<int32_t>(c.attempts));
    EXPECT_EQ(form_.PanelText(2), " Number of attempts : " + std::to_string(c.attempts));
    EXPECT_EQ(shell_->ExitStatus(), c.exitStatus);

    const auto texts = Texts();
    ASSERT_GE(texts.size(), 3u);
    EXPECT_EQ(texts.front(), "---- Program launched 2026-12-14 ----");
    EXPECT_EQ(texts[texts.size() - 2], c.lastResult);
    EXPECT_EQ(texts.back(), "---- Program closed ----");
  }
}

// Without a window nothing waits for a person: the first attempt comes at once, and the close
// right after the attempt that ends the run. What ends it decides the exit status.
TEST_F(Scheduler, WithoutAWindowTheRunStartsAndEndsAtOnce) {
  using O = TAttemptOutcome;
  const struct {
    const char* name;
    std::vector<TAttemptResult> results;  // of the attempts in turn; the last one repeats
    std::size_t attempts;
    const char* lastResult;
    int exitStatus;
  } cases[] = {
      {"delivered", {{O::aoDelivered, 1, 1, 0}}, 1, ">> Sent result = OK <<", 0},
      {"delivered on the third", {{O::aoTemporary, 1, 0, 0}, {O::aoTemporary, 1, 0, 0},
       {O::aoDelivered, 1, 1, 0}}, 3, ">> Sent result = OK <<", 0},
      {"failing for now every time", {{O::aoTemporary, 1, 0, 0}}, 11, ">> Sent result = Error <<", 75},
      {"refused for good", {{O::aoRefused, 1, 0, 1}}, 1, ">> Sent result = Error <<", 69},
      {"two of three, one refused for good", {{O::aoRefused, 3, 2, 1}}, 1,
       ">> Sent result = OK for 2 of 3 recipients <<", 69},
      {"one refused for good, one failing for now", {{O::aoTemporary, 3, 1, 1}}, 11,
       ">> Sent result = OK for 1 of 3 recipients <<", 69},
      {"later attempts for the one waiting, failing for now",
       {{O::aoTemporary, 3, 2, 0, 3, 2}, {O::aoTemporary, 3, 2, 0, 1, 0}}, 11,
       ">> Sent result = Error for 1 waiting recipient; 2 of 3 recipients have the message <<", 75},
      {"the last waiting of two has it, one refused for good",
       {{O::aoTemporary, 3, 1, 1, 3, 1}, {O::aoRefused, 3, 2, 1, 1, 1}}, 2,
       ">> Sent result = OK for 1 of 1 waiting recipient; 2 of 3 recipients have the message <<", 69},
      {"login refused", {{O::aoLoginRefused, 1, 0, 0}}, 1, ">> Sent result = Error <<", 77},
      {"login refused after a refusal for good",
       {{O::aoTemporary, 2, 0, 1}, {O::aoLoginRefused, 2, 0, 1}}, 2, ">> Sent result = Error <<", 77},
      {"a setting error", {{O::aoSettingError, 1, 0, 0}}, 1, ">> Sent result = Error <<", 78},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    form_ = TMemoryForm();
    eventRounds_.clear();
    Start("hello", false);
    shell_->Outcome = [this, &c] {
      return c.results[std::min(shell_->AttemptTimes.size(), c.results.size()) - 1];
    };
    const TDateTime started = clock_.Now();
    shell_->tmr1Timer();  // the first attempt in the very first tick
    EXPECT_EQ(shell_->AttemptTimes.size(), 1u);
    TickFor(400);
    ASSERT_EQ(shell_->AttemptTimes.size(), c.attempts);
    EXPECT_TRUE(form_.Closed());
    EXPECT_TRUE(eventRounds_.empty());  // no second for anyone to read
    // Closed in the tick of the last attempt.
    EXPECT_NEAR((clock_.Now() - started) * SecsPerDay, 20.0 * static_cast<double>(c.attempts - 1),
                0.3 * static_cast<double>(c.attempts) + Slack);
    const auto texts = Texts();
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(texts[texts.size() - 2], c.lastResult);
    EXPECT_EQ(texts.back(), "---- Program closed ----");
    EXPECT_EQ(shell_->ExitStatus(), c.exitStatus);
  }
}

TEST_F(Scheduler, WindowModeSendsOnlyWhenAskedAndNeverClosesByItself) {
  Start("");
  AttemptsSucceedOn({3});
  TickFor(10);
  EXPECT_TRUE(shell_->AttemptTimes.empty());

  shell_->Button1Click();
  TickFor(60);
  shell_->Button1Click();
  TickFor(60);
  EXPECT_EQ(shell_->State().AttemptCount, 2);
  EXPECT_EQ(Texts(), (std::vector<std::string>{"---- Program launched 2026-12-14 ----", Refused,
                                               ">> Sent result = Error <<", Refused,
                                               ">> Sent result = Error <<"}));

  shell_->Button1Click();
  TickFor(60);
  EXPECT_EQ(Texts().back(), ">> Sent result = OK <<");
  EXPECT_EQ(shell_->State().AttemptCount, 3);
  EXPECT_EQ(shell_->State().NextAttemptTime, -1.0);
  EXPECT_EQ(shell_->State().CloseTime, -1.0);
  EXPECT_FALSE(form_.Closed());
  EXPECT_EQ(shell_->ExitStatus(), 0);
}

TEST_F(Scheduler, TestSendInUnattendedModeRestartsTheRetrySchedule) {
  Start("hello");
  TickFor(10);  // attempt 1 at about 1 s
  const double pressed = Seconds(clock_.Now());
  shell_->Button1Click();
  TickFor(25);
  const auto at = AttemptSeconds();
  ASSERT_EQ(at.size(), 3u);
  EXPECT_GT(at[1], pressed);
  EXPECT_LE(at[1], pressed + 0.3 + Slack);
  EXPECT_GT(at[2] - at[1], 20.0);
  EXPECT_LE(at[2] - at[1], 20.3 + Slack);
}

TEST_F(Scheduler, CloseButtonIsRefusedOnceAndBecomesTheCloseSequence) {
  const struct {
    const char* name;
    const char* body;
    std::vector<int> succeeding;
    bool closesAtOnce;
  } cases[] = {
      {"window mode", "", {}, false},
      {"unattended, while retrying", "hello", {}, false},
      {"unattended, after a success", "hello", {1}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    form_ = TMemoryForm();
    eventRounds_.clear();
    Start(c.body);
    AttemptsSucceedOn(c.succeeding);
    TickFor(3);
    const std::size_t linesBefore = form_.LogLines().size();
    const TDateTime pressed = clock_.Now();
    form_.Close();
    EXPECT_EQ(form_.Closed(), c.closesAtOnce);
    EXPECT_EQ(shell_->State().CloseTime, pressed);
    if (c.closesAtOnce) {
      EXPECT_EQ(form_.LogLines().size(), linesBefore);  // no "---- Program closed ----"
      continue;
    }
    TickFor(10);
    ExpectCloseSequenceAfter(Seconds(pressed));
    EXPECT_EQ(Texts().back(), "---- Program closed ----");
  }
}

// A close request is a stop request: an attempt that is due in the same tick as the close
// does not start any more.
TEST_F(Scheduler, NoAttemptStartsOnceACloseWasAsked) {
  for (const char* body : {"hello", ""}) {
    SCOPED_TRACE(body);
    form_ = TMemoryForm();
    eventRounds_.clear();
    Start(body);
    TickFor(0.6);
    if (*body == '\0') shell_->Button1Click();  // "Test Send", then the close at once
    clock_.Advance(700);  // the attempt is overdue
    form_.Close();
    EXPECT_FALSE(form_.Closed());
    clock_.Advance(1);
    TickFor(5);
    EXPECT_TRUE(shell_->AttemptTimes.empty());
    EXPECT_EQ(Texts().back(), "---- Program closed ----");
    EXPECT_TRUE(form_.Closed());
  }
}

TEST_F(Scheduler, PanelsShowMinutesAndSecondsFromStartAndTheAttemptsSoFar) {
  Start("");
  const struct {
    int elapsedMs;
    const char* panel;
  } cases[] = {
      {0, " Time from start : 00:00"},
      {59'999, " Time from start : 00:59"},
      {3'665'000, " Time from start : 01:05"},  // whole hours are dropped
      {3'665'700, " Time from start : 01:05"},
  };
  for (const auto& c : cases) {
    clock_.Set(AddSeconds(shell_->State().StartTime, c.elapsedMs / 1000.0));
    shell_->tmr1Timer();
    EXPECT_EQ(form_.PanelText(1), c.panel) << c.elapsedMs;
    EXPECT_EQ(form_.PanelText(2), " Number of attempts : 0");
  }
}

// Due times are kept on the monotonic clock: a step of the wall clock (a summer-time change, a
// correction) neither delays nor hurries the next attempt or the close.
TEST_F(Scheduler, WallClockStepsMoveNoDueTime) {
  for (const int stepSeconds : {-3600, 3600}) {
    SCOPED_TRACE(stepSeconds);
    form_ = TMemoryForm();
    eventRounds_.clear();
    Start("hello");
    AttemptsSucceedOn({2});
    auto stepWallClock = [this, stepSeconds] {
      clock_.Set(AddSeconds(clock_.Now(), stepSeconds));
    };
    stepWallClock();
    TickFor(0.9);
    EXPECT_EQ(shell_->AttemptTimes.size(), 0u);  // not hurried
    TickFor(0.6);
    EXPECT_EQ(shell_->AttemptTimes.size(), 1u);  // not delayed: due 1 s after the start
    stepWallClock();
    TickFor(19.5);
    EXPECT_EQ(shell_->AttemptTimes.size(), 1u);
    TickFor(0.6);
    ASSERT_EQ(shell_->AttemptTimes.size(), 2u);  // 20 s after the first, and a success
    stepWallClock();
    TickFor(4.5);
    EXPECT_FALSE(form_.Closed());
    TickFor(2.0);  // due 5 s after the success, then about a second of closing
    EXPECT_TRUE(form_.Closed());
  }
}

TEST_F(Scheduler, AttemptLongerThanTheRetryIntervalIsFollowedOnTheNextTick) {
  Start("hello");
  shell_->Attempt = [this] {
    clock_.Advance(30'000);
    return false;
  };
  TickFor(35);
  const auto at = AttemptSeconds();
  ASSERT_EQ(at.size(), 2u);
  EXPECT_NEAR(at[1] - at[0], 30.3, Slack);
}

}  // namespace
}  // namespace quillet
