// The real quillet program on a private virtual display (Xvfb): its window appears, SIGTERM
// closes it through the close sequence, and with a body it sends, shows the window meanwhile and
// closes by itself.

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <gtest/gtest.h>
#include <memory>

#include "ChildProcess.h"
#include "ProgramFixture.h"
#include "SmtpTestServer.h"
#include "TempFolder.h"
#include "WaitUntil.h"
#include "platform/Format.h"

#ifndef QUILLET_PROGRAM
#error "QUILLET_PROGRAM must name the quillet program"
#endif

namespace quillet {
namespace {

using test::TChildOptions;
using test::TChildProcess;
using Lines = std::vector<std::string>;

// An Xvfb server on the first free display number, ended with the object.
class TPrivateDisplay {
 public:
  TPrivateDisplay() {
    TChildOptions options;
    options.OutputFile = folder_.File("display");  // -displayfd 1 writes the number here
    options.ErrorFile = folder_.File("errors");
    server_ = std::make_unique<TChildProcess>(
        std::vector<std::string>{"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0",
                                 "1024x768x24", "-nolisten", "tcp"},
        options);
    test::WaitUntil(10000, [this] {
      const std::string number =
          std::filesystem::exists(folder_.File("display")) ? folder_.Read("display") : "";
      if (!number.empty() && number.back() == '\n')
        name_ = ":" + number.substr(0, number.size() - 1);
      return !name_.empty() || !server_->Running();
    }, 50);
  }
  // ":N", or empty when the server did not come up.
  const std::string& Name() const { return name_; }
  std::string Errors() const {
    return std::filesystem::exists(folder_.File("errors")) ? folder_.Read("errors") : "";
  }

 private:
  test::TTempFolder folder_;
  std::unique_ptr<TChildProcess> server_;
  std::string name_;
};

// The program's copy, run on the private display.
class OnXvfb : public test::TProgramFixture {
 protected:
  OnXvfb() : TProgramFixture(QUILLET_PROGRAM) {}

  void SetUp() override {
    ASSERT_FALSE(display_.Name().empty()) << "Xvfb did not start: " << display_.Errors();
    options_.Environment.push_back("DISPLAY=" + display_.Name());
  }

  // Waits at most timeoutMs until a mapped window titled "Quillet" is on the display.
  bool WaitForWindow(TChildProcess& program, int timeoutMs = 20000) {
    bool shown = false;
    test::WaitUntil(timeoutMs, [&] {
      const auto r = test::RunProgram(
          {"/usr/bin/xwininfo", "-display", display_.Name(), "-name", "Quillet"}, 5000);
      shown = r.ExitStatus == 0 && r.Output.find("Map State: IsViewable") != std::string::npos;
      return shown || !program.Running();
    }, 100);
    return shown;
  }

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

  TPrivateDisplay display_;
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
  ASSERT_EQ(texts.size(), 2u) << ::testing::PrintToString(texts);
  EXPECT_TRUE(texts[0].starts_with("---- Program launched ")) << texts[0];
  EXPECT_EQ(texts[1], "---- Program closed ----");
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
