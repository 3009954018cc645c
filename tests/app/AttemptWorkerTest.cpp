// Attempts on a worker thread, as the window runs them: the shell over the in-memory form, whose
// queued calls run when the test handles the form's events, as an event loop would. The ticks
// and the events are the test's thread; the worker touches neither the form nor the clock.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <semaphore>
#include <string>
#include <vector>

#include "FakeClock.h"
#include "LogText.h"
#include "LoopbackPort.h"
#include "TempFolder.h"
#include "WaitUntil.h"
#include "app/MemoryForm.h"
#include "app/QuilletShell.h"

namespace quillet {
namespace {

using test::TFakeClock;
using test::TTempFolder;
using Texts = std::vector<std::string>;

const std::string StopLine = "! Attempt stopped: the program was asked to close.";

// Each attempt logs that it connects to the Host it was given, then waits until the test lets it
// end with Result, or until the stop is asked; it then logs the body it was given, or the stop.
class TGatedShell : public TQuilletShell {
 public:
  TGatedShell(TQuilletForm& form, TClock& clock, std::string programPath, std::string body,
              TStopToken stop)
      : TQuilletShell(form, clock, std::move(programPath), std::move(body), stop), Stop_(stop) {
    SetAttemptsOnWorker(true);
  }

  TAttemptResult SendAttempt() override {
    LogLine("Status : Connecting to " + AttemptFields().FieldText(TSetting::Host) + ".");
    bool released = false;
    for (int round = 0; round < 1000 && !released && !Stop_.StopRequested(); ++round)
      released = Release_.try_acquire_for(std::chrono::milliseconds(10));
    TAttemptResult result;
    result.Recipients = 1;
    if (!released) {
      LogLine(StopLine);
      result.Outcome = TAttemptOutcome::aoStopped;
      return result;
    }
    LogLine("> Sending : " + AttemptFields().FieldText(TSetting::Body));
    result.Outcome = Delivers ? TAttemptOutcome::aoDelivered : TAttemptOutcome::aoTemporary;
    result.Delivered = Delivers ? 1 : 0;
    return result;
  }

  // Lets the attempt under way end; Delivers says how.
  void Release() { Release_.release(); }
  bool Delivers = true;

 private:
  TStopToken Stop_;
  std::binary_semaphore Release_{0};
};

class AttemptOnWorker : public ::testing::Test {
 protected:
  void SetUp() override { folder_.Write("quillet.Ini", "[Cfg]\r\nHost=mail.test\r\n"); }

  void Start(const std::string& body) {
    shell_ = std::make_unique<TGatedShell>(form_, clock_, folder_.File("quillet"), body,
                                           stop_.Token());
    form_.OnCloseQuery = [this](bool& canClose) { shell_->FormCloseQuery(canClose); };
    ASSERT_TRUE(shell_->StartUp());
  }

  // Ticks every 300 ms of the fake clock for seconds, handling the form's events before each
  // tick, as the window's event loop does.
  void TickFor(double seconds) {
    for (double t = 0; t < seconds && !form_.Closed(); t += 0.3) {
      form_.ProcessMessages();
      shell_->tmr1Timer();
      clock_.Advance(300);
    }
  }

  // Handles the form's events until done() holds; at most 10 s.
  bool HandleEventsUntil(const std::function<bool()>& done) {
    return test::WaitUntil(10000, [&] {
      form_.ProcessMessages();
      return done();
    }, 5);
  }

  bool Logged(const std::string& text) const {
    const Texts texts = test::WithoutTimeStamps(form_.LogLines());
    return std::find(texts.begin(), texts.end(), text) != texts.end();
  }

  // The log's texts after the launch line.
  Texts AttemptTexts() const {
    const Texts texts = test::WithoutTimeStamps(form_.LogLines());
    return Texts(texts.begin() + 1, texts.end());
  }

  TTempFolder folder_;
  TFakeClock clock_;
  TStopSource stop_;
  TMemoryForm form_;
  std::unique_ptr<TGatedShell> shell_;
};

TEST_F(AttemptOnWorker, TicksGoOnWhileItRunsAndItsLinesArriveInOrderBeforeItsEnd) {
  Start("");
  shell_->Button1Click();
  clock_.Advance(1);
  shell_->tmr1Timer();
  ASSERT_TRUE(shell_->AttemptRunning());
  // The attempt took its copy of the fields as it started: later edits are not sent.
  form_.SetFieldText(TSetting::Host, "edited.test");
  form_.SetFieldText(TSetting::Body, "edited");

  // A line of the attempt reaches the list through the form's events while it runs.
  ASSERT_TRUE(HandleEventsUntil([this] { return Logged("Status : Connecting to mail.test."); }));
  EXPECT_TRUE(shell_->AttemptRunning());

  // Meanwhile every tick shows the time and the count; "Test Send" starts nothing.
  clock_.Advance(25'000);
  shell_->tmr1Timer();
  EXPECT_EQ(form_.PanelText(1), " Time from start : 00:25");
  EXPECT_EQ(form_.PanelText(2), " Number of attempts : 1");
  shell_->Button1Click();
  TickFor(1);
  EXPECT_EQ(shell_->State().AttemptCount, 1);
  EXPECT_TRUE(shell_->AttemptRunning());

  shell_->Release();
  ASSERT_TRUE(HandleEventsUntil([this] { return !shell_->AttemptRunning(); }));
  EXPECT_EQ(AttemptTexts(), (Texts{"Status : Connecting to mail.test.", "> Sending : any text",
                                   ">> Sent result = OK <<"}));
  // Window mode: no retry and no close after it.
  TickFor(30);
  EXPECT_EQ(shell_->State().AttemptCount, 1);
  EXPECT_FALSE(form_.Closed());
  EXPECT_EQ(shell_->ExitStatus(), 0);
}

// Unattended: the retry that falls due while an attempt runs starts on the first tick after its
// end, and the close after a success is counted from the tick that started it.
TEST_F(AttemptOnWorker, ARetryDueDuringTheAttemptStartsOnTheFirstTickAfterIt) {
  Start("hello");
  TickFor(1.5);
  ASSERT_TRUE(shell_->AttemptRunning());
  TickFor(30);  // the retry is due 20 s after the first attempt's tick
  EXPECT_EQ(shell_->State().AttemptCount, 1);

  shell_->Delivers = false;
  shell_->Release();
  ASSERT_TRUE(HandleEventsUntil([this] { return !shell_->AttemptRunning(); }));
  shell_->tmr1Timer();
  EXPECT_EQ(shell_->State().AttemptCount, 2);
  EXPECT_TRUE(shell_->AttemptRunning());

  shell_->Delivers = true;
  shell_->Release();
  ASSERT_TRUE(HandleEventsUntil([this] { return !shell_->AttemptRunning(); }));
  clock_.Advance(6000);  // the attempt took longer than the 5 s before the close
  TickFor(1.5);
  EXPECT_TRUE(form_.Closed());
  EXPECT_EQ(AttemptTexts(),
            (Texts{"Status : Connecting to mail.test.", "> Sending : hello",
                   ">> Sent result = Error <<", "Status : Connecting to mail.test.",
                   "> Sending : hello", ">> Sent result = OK <<", "---- Program closed ----"}));
  EXPECT_EQ(shell_->ExitStatus(), 0);
}

// A close request during an attempt comes with the stop (as the window asks it): the attempt ends
// with its stop line, the close sequence follows it, and no attempt starts after it. Neither
// mode's schedule undoes the close, nor does a close that was scheduled before.
TEST_F(AttemptOnWorker, ACloseDuringTheAttemptStopsItAndTheCloseFollowsItsEnd) {
  for (const char* body : {"", "hello"}) {
    SCOPED_TRACE(body);
    form_ = TMemoryForm();
    stop_ = TStopSource();
    Start(body);
    if (*body == '\0') shell_->Button1Click();
    TickFor(1.5);
    ASSERT_TRUE(shell_->AttemptRunning());

    stop_.RequestStop();
    form_.Close();
    EXPECT_FALSE(form_.Closed()) << "refused while the attempt runs";
    ASSERT_TRUE(HandleEventsUntil([this] { return !shell_->AttemptRunning(); }));
    EXPECT_FALSE(form_.Closed());
    TickFor(3);
    EXPECT_TRUE(form_.Closed());
    EXPECT_EQ(AttemptTexts(), (Texts{"Status : Connecting to mail.test.", StopLine,
                                     ">> Sent result = Error <<", "---- Program closed ----"}));
    EXPECT_EQ(shell_->State().AttemptCount, 1);
  }
}

// The real send job on the worker, against a server that takes the connection and never answers:
// its status lines reach the list while it waits, the stop ends it at once, and the shell that
// goes after the stop waits for its worker.
TEST_F(AttemptOnWorker, TheSendJobOnTheWorkerEndsAtOnceWhenStopped) {
  test::TLoopbackListener silent;
  TQuilletShell shell(form_, clock_, folder_.File("quillet"), "", stop_.Token());
  shell.SetAttemptsOnWorker(true);
  form_.OnCloseQuery = [&shell](bool& canClose) { shell.FormCloseQuery(canClose); };
  ASSERT_TRUE(shell.StartUp());
  form_.SetFieldText(TSetting::Host, "127.0.0.1");
  form_.SetFieldText(TSetting::Port, std::to_string(silent.Port()));
  form_.SetFieldText(TSetting::User, "");
  shell.Button1Click();
  clock_.Advance(1);
  shell.tmr1Timer();
  ASSERT_TRUE(HandleEventsUntil([this] { return Logged("Status : Connected."); }));
  EXPECT_TRUE(shell.AttemptRunning());

  const auto asked = std::chrono::steady_clock::now();
  stop_.RequestStop();
  form_.Close();
  ASSERT_TRUE(HandleEventsUntil([&shell] { return !shell.AttemptRunning(); }));
  // Its own limit is a minute.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(6));
  for (int tick = 0; tick < 20 && !form_.Closed(); ++tick) {
    form_.ProcessMessages();
    shell.tmr1Timer();
    clock_.Advance(300);
  }
  EXPECT_TRUE(form_.Closed());
  const Texts texts = AttemptTexts();
  ASSERT_GE(texts.size(), 5u);
  EXPECT_EQ(Texts(texts.end() - 5, texts.end()),
            (Texts{"Status : Disconnecting.", "Status : Disconnected.", StopLine,
                   ">> Sent result = Error <<", "---- Program closed ----"}));
  EXPECT_GE(silent.Accept(0), 0);
  EXPECT_LT(silent.Accept(0), 0) << "one connection only";
}

TEST_F(AttemptOnWorker, AShellThatGoesAfterTheStopWaitsForItsAttempt) {
  test::TLoopbackListener silent;
  std::chrono::steady_clock::time_point asked;
  {
    TQuilletShell shell(form_, clock_, folder_.File("quillet"), "", stop_.Token());
    shell.SetAttemptsOnWorker(true);
    ASSERT_TRUE(shell.StartUp());
    form_.SetFieldText(TSetting::Host, "127.0.0.1");
    form_.SetFieldText(TSetting::Port, std::to_string(silent.Port()));
    shell.Button1Click();
    clock_.Advance(1);
    shell.tmr1Timer();
    ASSERT_TRUE(HandleEventsUntil([this] { return Logged("Status : Connected."); }));
    asked = std::chrono::steady_clock::now();
    stop_.RequestStop();
  }
  // Gone within a moment of the stop (the attempt's own limit is a minute), and the attempt had
  // closed its connection by then. What the worker handed over is left unhandled: the form
  // outlives the shell here, as no window does.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(6));
  const int connection = silent.Accept(0);
  ASSERT_GE(connection, 0);
  char byte = 0;
  EXPECT_EQ(::recv(connection, &byte, 1, MSG_DONTWAIT), 0) << "the connection is closed";
  ::close(connection);
}

}  // namespace
}  // namespace quillet
