// The real quillet program on a private virtual display (Xvfb): its window appears, SIGTERM
// closes it through the close sequence, and with a body it sends, shows the window meanwhile and
// closes by itself; a window manager's close request stops an attempt under way.

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "LoopbackPort.h"
#include "PrivateDisplay.h"
#include "ProgramFixture.h"
#include "SmtpTestServer.h"
#include "WaitUntil.h"
#include "XDisplayClient.h"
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

  // Runs the program with arguments against server until it closes by itself, checks that it
  // showed the window and delivered one message, and returns that message.
  test::TReceivedMessage SendShowingTheWindow(test::TSmtpTestServer& server,
                                                      const std::vector<std::string>& arguments) {
    server.Start();
    folder_.Write("quillet.Ini", Format("[Cfg]\r\nHost=127.0.0.1\r\nPort=%d\r\nUser=tester\r\n"
                                        "Pass=TestPass-1\r\nFrom=from@test\r\nTo=to@test\r\n",
                                        server.Port()));
    auto program = Start(arguments);
    EXPECT_TRUE(WaitForWindow(*program)) << folder_.Read("stderr");
    EXPECT_TRUE(program->Wait(30000));
    EXPECT_EQ(program->ExitStatus(), 0) << folder_.Read("stderr");
    EXPECT_TRUE(server.WaitForMessages(1));
    EXPECT_EQ(server.MessageCount(), 1u);
    return server.MessageCount() > 0 ? server.Message(0) : test::TReceivedMessage{};
  }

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
  // The window came with its module, which brought the toolkit along.
  std::ifstream mapsFile("/proc/" + std::to_string(program->Pid()) + "/maps");
  const std::string maps{std::istreambuf_iterator<char>(mapsFile), {}};
  EXPECT_NE(maps.find("/" + std::string(WindowModule)), std::string::npos) << maps;
  EXPECT_NE(maps.find("libQt6Widgets"), std::string::npos);
  program->Signal(SIGTERM);
  ASSERT_TRUE(program->Wait(10000));
  EXPECT_EQ(program->ExitStatus(), 0) << folder_.Read("stderr");
  const Lines texts = LogTexts();
  ASSERT_EQ(texts.size(), 3u) << ::testing::PrintToString(texts);
  EXPECT_TRUE(texts[0].starts_with("---- Program launched ")) << texts[0];
  EXPECT_EQ(texts[1], "Settings file : " + folder_.File("quillet.Ini") +
                          " (not there yet: Save Settings creates it)");
  EXPECT_EQ(texts[2], "---- Program closed ----");
}

// The window manager's close button while an attempt waits for a server that never answers: the
// attempt stops at once (its own limit is a minute), the window closes after its last line and
// the program ends, having made one connection.
TEST_F(OnXvfb, AWindowManagersCloseDuringAnAttemptStopsItAtOnce) {
  test::TLoopbackListener silent;  // takes the connection and never answers
  folder_.Write("quillet.Ini", Format("[Cfg]\r\nHost=127.0.0.1\r\nPort=%d\r\nUser=\r\n"
                                      "From=from@test\r\nTo=to@test\r\n",
                                      silent.Port()));
  test::TXDisplayClient windowManager(display_.Name());
  ASSERT_TRUE(windowManager.Connected());
  auto program = Start({"hello"});
  ASSERT_TRUE(WaitForWindow(*program)) << folder_.Read("stderr");
  const auto contains = [](const Lines& texts, const std::string& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
  };
  ASSERT_TRUE(test::WaitUntil(20000, [&] {
    return contains(LogTexts(), "Status : Connected.") || !program->Running();
  })) << ::testing::PrintToString(LogTexts());

  ASSERT_TRUE(windowManager.RequestClose(windowManager.FindTopLevel("Quillet")));
  ASSERT_TRUE(program->Wait(20000)) << "still running after the close request";
  // Stopped before the message went: still failing, as after a signal.
  EXPECT_EQ(program->ExitStatus(), 75) << folder_.Read("stderr");
  const Lines texts = LogTexts();
  ASSERT_GE(texts.size(), 3u);
  EXPECT_EQ(Lines(texts.end() - 3, texts.end()),
            (Lines{"! Attempt stopped: the program was asked to close.",
                   ">> Sent result = Error <<", "---- Program closed ----"}));
  EXPECT_GE(silent.Accept(0), 0);
  EXPECT_LT(silent.Accept(0), 0) << "one connection only";
}

// Xvfb resets whenever its last client goes. Each start finds the server just reset by the one
// before, with no other client: the display check's connection must carry the server over to the
// toolkit's, or the toolkit finds no server and ends the process.
TEST_F(OnXvfb, TwentyStartsOnAServerWithNoOtherClientNeverAbort) {
  std::vector<int> statuses;
  for (int start = 0; start < 20; ++start) {
    for (const std::string& log : LogFiles()) std::filesystem::remove(folder_.File(log));
    auto program = Start({});
    // The launch line comes once the window's toolkit has connected; no client of the test's
    // own touches the display.
    const bool launched = test::WaitUntil(15000, [&] {
      const Lines texts = LogTexts();
      return (!texts.empty() && texts[0].starts_with("---- Program launched ")) ||
             !program->Running();
    }, 20);
    if (program->Running()) program->Signal(SIGTERM);
    EXPECT_TRUE(program->Wait(10000)) << "start " << start;
    statuses.push_back(program->ExitStatus());
    EXPECT_TRUE(launched) << "start " << start << ": " << folder_.Read("stderr");
  }
  EXPECT_EQ(statuses, std::vector<int>(20, 0)) << folder_.Read("stderr");
}

TEST_F(OnXvfb, WithABodyItSendsShowingTheWindowAndClosesItself) {
  test::TSmtpTestServer server;
  const auto message = SendShowingTheWindow(server, {"hello", "world"});
  EXPECT_EQ(message.Login, "tester");
  EXPECT_NE(message.Data.find("\r\n\r\nhello world\r\n"), std::string::npos) << message.Data;
  const Lines texts = LogTexts();
  ASSERT_GE(texts.size(), 2u);
  EXPECT_EQ(texts[texts.size() - 2], ">> Sent result = OK <<");
  EXPECT_EQ(texts.back(), "---- Program closed ----");
}

TEST_F(OnXvfb, ABodyLongerThanAnyFieldLimitArrivesWhole) {
  std::string body;
  for (int i = 0; body.size() < 40000; ++i) body += "word" + std::to_string(i) + " ";
  body.resize(40000);
  test::TSmtpTestServer server;
  const auto message = SendShowingTheWindow(server, {body});
  const test::TParsedMessage parsed = test::ParseWithPythonEmail(message.Data);
  ASSERT_EQ(parsed.Parts.size(), 1u) << message.Data.substr(0, 2000);
  EXPECT_EQ(parsed.Parts[0].Text, body + "\n");
}

}  // namespace
}  // namespace quillet
