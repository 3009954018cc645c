// The real quillet program on a private virtual display (Xvfb): its window appears, SIGTERM
// closes it through the close sequence, and with a body it sends, shows the window meanwhile and
// closes by itself.

#include <csignal>
#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "PrivateDisplay.h"
#include "ProgramFixture.h"
#include "SmtpTestServer.h"
#include "platform/Format.h"

#ifndef QUILLET_PROGRAM
#error "QUILLET_PROGRAM must name the quillet program"
#endif

namespace quillet {
namespace {

using test::TChildProcess;
using Lines = std::vector<std::string>;

// The program's copy, run on the private display.
class OnXvfb : public test::TProgramFixture {
 protected:
  OnXvfb() : TProgramFixture(QUILLET_PROGRAM) {}

  void SetUp() override {
    ASSERT_FALSE(display_.Name().empty()) << "Xvfb did not start: " << display_.Errors();
    options_.Environment.push_back("DISPLAY=" + display_.Name());
  }

  // Waits until a mapped window titled "Quillet" is on the display.
  bool WaitForWindow(TChildProcess& program) { return display_.WaitForWindow(program, "Quillet"); }

  // The texts of the log files' lines, without their time stamps.
  Lines LogTexts() const {
    Lines texts;
    for (const std::string& name : LogFiles()) {
      const Lines more = LogFileTexts(name);
      texts.insert(texts.end(), more.begin(), more.end());
    }
    return texts;
  }

  test::TPrivateDisplay display_;
};

TEST_F(OnXvfb, WindowAppearsAndSigtermClosesIt) {
  auto program = Start({});
  ASSERT_TRUE(WaitForWindow(*program)) << folder_.Read("stderr");
  program->Signal(SIGTERM);
  ASSERT_TRUE(program->Wait(10000));
  EXPECT_EQ(program->ExitStatus(), 0) << folder_.Read("stderr");
  const Lines texts = LogTexts();
  ASSERT_EQ(texts.size(), 2u) << ::testing::PrintToString(texts);
  EXPECT_TRUE(texts[0].starts_with("---- Program launched ")) << texts[0];
  EXPECT_EQ(texts[1], "---- Program closed ----");
}

TEST_F(OnXvfb, WithABodyItSendsShowingTheWindowAndClosesItself) {
  test::TSmtpTestServer server;
  server.Start();
  folder_.Write("quillet.Ini", Format("[Cfg]\r\nHost=127.0.0.1\r\nPort=%d\r\nUser=tester\r\n"
                                      "Pass=TestPass-1\r\nFrom=from@test\r\nTo=to@test\r\n",
                                      server.Port()));
  auto program = Start({"hello", "world"});
  EXPECT_TRUE(WaitForWindow(*program)) << folder_.Read("stderr");
  ASSERT_TRUE(program->Wait(30000));
  EXPECT_EQ(program->ExitStatus(), 0) << folder_.Read("stderr");

  ASSERT_TRUE(server.WaitForMessages(1));
  EXPECT_EQ(server.MessageCount(), 1u);
  const auto message = server.Message(0);
  EXPECT_EQ(message.Login, "tester");
  EXPECT_NE(message.Data.find("\r\n\r\nhello world\r\n"), std::string::npos) << message.Data;
  const Lines texts = LogTexts();
  ASSERT_GE(texts.size(), 2u);
  EXPECT_EQ(texts[texts.size() - 2], ">> Sent result = OK <<");
  EXPECT_EQ(texts.back(), "---- Program closed ----");
}

}  // namespace
}  // namespace quillet
