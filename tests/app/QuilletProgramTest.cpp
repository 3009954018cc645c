// The real quillet program, run without a display against a real SMTP server on 127.0.0.1.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <ctime>
#include <regex>
#include <sys/stat.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <vector>

#include "ChildProcess.h"
#include "LogText.h"
#include "LoopbackPort.h"
#include "ProgramFixture.h"
#include "SmtpTestServer.h"
#include "TestPki.h"
#include "Unprivileged.h"
#include "WaitUntil.h"
#include "platform/Format.h"
#include "platform/PasswordProtection.h"

#ifndef QUILLET_PROGRAM
#error "QUILLET_PROGRAM must name the quillet program"
#endif

namespace quillet {
namespace {

using Lines = std::vector<std::string>;

// The program's copy with its settings file beside it, run with no display.
class QuilletProgram : public test::TProgramFixture {
 protected:
  QuilletProgram() : TProgramFixture(QUILLET_PROGRAM) {}

  void WriteSettings(int port, const std::string& to = "to@test", const std::string& subject = "Test",
                     const std::string& host = "127.0.0.1", const std::string& moreLines = "") {
    folder_.Write("quillet.Ini", "[Cfg]\r\nHost=" + host + "\r\nPort=" + std::to_string(port) +
                                     "\r\nUser=tester\r\nPass=" + ProtectPassword("TestPass-1") +
                                     "\r\nFrom=from@test\r\nTo=" + to + "\r\nSubj=" + subject +
                                     "\r\nBody=from the file\r\n" + moreLines);
  }

  // Waits at most timeoutMs until the program's standard output holds text.
  bool WaitForOutput(const std::string& text, int timeoutMs = 15000) {
    return test::WaitUntil(timeoutMs, [&] { return Output().find(text) != std::string::npos; }, 50);
  }

  std::string Output() const {
    return std::filesystem::exists(options_.OutputFile) ? folder_.Read("stdout") : "";
  }

  // The only log file, checked to be named after the month of the start; its lines without
  // their time stamps. Also checks that standard output echoed every line.
  Lines LogTexts() {
    const Lines logs = LogFiles();
    const std::string logName = logs.empty() ? "" : logs.back();
    EXPECT_TRUE(logName == "quillet_" + startMonth_ + ".log") << logName;
    if (logName.empty()) return {};
    std::string echoed;
    for (const auto& line : SplitLines(folder_.Read(logName))) echoed += line + "\n";
    EXPECT_EQ(Output() + "\n", echoed) << "standard output does not hold the log's lines";
    return LogFileTexts(logName);
  }

  // Runs "quillet hello" until its first attempt has failed, then ends it with SIGTERM, which
  // must go through the close and end with status 1. Returns LogTexts().
  Lines RunUntilAnAttemptFailedThenTerminate() {
    auto run = Start({"hello"});
    EXPECT_TRUE(WaitForOutput(">> Sent result = Error <<")) << Output();
    run->Signal(SIGTERM);
    EXPECT_TRUE(run->Wait(10000)) << Output();
    EXPECT_EQ(run->ExitStatus(), 1);
    return LogTexts();
  }

  void ExpectTextsArriveIntact(const std::string& subject, const Lines& arguments);

  static std::string YearMonth(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    return Format("%02d%02d", tm.tm_year % 100, tm.tm_mon + 1);
  }

  std::string startMonth_ = YearMonth(std::time(nullptr));
};

TEST_F(QuilletProgram, SendsTheCommandLineAndClosesItself) {
  test::TSmtpServerOptions serverOptions;
  serverOptions.AuthRequired = true;
  test::TSmtpTestServer server(serverOptions);
  server.Start();
  WriteSettings(server.Port());

  const auto started = std::chrono::steady_clock::now();
  auto run = Start({"hello", "world"});
  ASSERT_TRUE(run->Wait(30000)) << Output();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_EQ(run->ExitStatus(), 0) << folder_.Read("stderr");
  // First attempt after 1 s, close due 5 s after it, about a second of closing.
  EXPECT_GE(seconds, 6.0);
  EXPECT_LT(seconds, 15.0);

  ASSERT_TRUE(server.WaitForMessages(1));
  const auto message = server.Message(0);
  EXPECT_EQ(message.Login, "tester");
  EXPECT_EQ(message.MailFrom, "from@test");
  EXPECT_EQ(message.Recipients, Lines{"to@test"});
  // The usual ASCII message, byte for byte but for the time of sending.
  const std::regex usual(
      "From: from@test\r\nSubject: Test\r\nTo: to@test\r\n"
      "Date: (Sun|Mon|Tue|Wed|Thu|Fri|Sat), [1-9][0-9]? "
      "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) 20[0-9][0-9] "
      "[0-2][0-9]:[0-5][0-9]:[0-5][0-9] [+-][0-9]{4}\r\n"
      "X-Mailer: agent\r\n\r\nhello world\r\n");
  EXPECT_TRUE(std::regex_match(message.Data, usual)) << message.Data;
  EXPECT_EQ(server.MessageCount(), 1u);

  const Lines texts = LogTexts();
  ASSERT_FALSE(texts.empty());
  EXPECT_TRUE(texts.front().starts_with("---- Program launched 20")) << texts.front();
  EXPECT_EQ(Lines(texts.begin() + 1, texts.end()),
            (Lines{"Status : Connecting to 127.0.0.1.", "Status : Connected.",
                   "Status : Encoding text", "> Sending : hello world", "Status : Disconnecting.",
                   "Status : Disconnected.", ">> Sent result = OK <<",
                   "---- Program closed ----"}));
  EXPECT_EQ(folder_.Read("quillet.Ini").find("hello world"), std::string::npos);
  // No Tls key and no STARTTLS on offer: the plain conversation. (The server may close on the
  // client's hang-up before it reads the QUIT that the client does not wait to see answered.)
  Lines commands = server.Commands();
  if (!commands.empty() && commands.back() == "QUIT") commands.pop_back();
  ASSERT_FALSE(commands.empty());
  EXPECT_TRUE(commands[0].starts_with("EHLO ")) << commands[0];
  EXPECT_EQ(Lines(commands.begin() + 1, commands.end()),
            (Lines{"RSET", "AUTH LOGIN", "MAIL FROM:<from@test>", "RCPT TO:<to@test>", "DATA"}));
}

TEST_F(QuilletProgram, StartTlsWithAPrivateAuthorityNamedInSslCertFile) {
  test::TTestPki pki;
  const test::TTestCert cert = pki.ServerCert("localhost");
  test::TSmtpServerOptions serverOptions;
  serverOptions.AuthRequired = true;
  serverOptions.ExtraArgs = {"--tls-cert", cert.CertFile, "--tls-key", cert.KeyFile,
                             "--require-starttls"};
  test::TSmtpTestServer server(serverOptions);
  server.Start();
  WriteSettings(server.Port(), "to@test", "Test", "localhost", "Tls=Required\r\n");
  options_.Environment.push_back("SSL_CERT_FILE=" + pki.CaFile());

  auto run = Start({"over", "TLS"});
  ASSERT_TRUE(run->Wait(30000)) << Output();
  EXPECT_EQ(run->ExitStatus(), 0) << folder_.Read("stderr");
  ASSERT_TRUE(server.WaitForMessages(1));
  EXPECT_EQ(server.Message(0).Login, "tester");
  EXPECT_NE(server.Message(0).Data.find("\r\n\r\nover TLS\r\n"), std::string::npos);

  Lines texts = LogTexts();
  ASSERT_EQ(texts.size(), 12u) << testing::PrintToString(texts);
  EXPECT_TRUE(texts[5].starts_with("Status : TLS established: TLSv1.")) << texts[5];
  texts[5] = "(agreed)";
  EXPECT_EQ(Lines(texts.begin() + 1, texts.end()),
            (Lines{"Status : Resolving hostname localhost.", "Status : Connecting to 127.0.0.1.",
                   "Status : Connected.", "Status : Starting TLS.", "(agreed)",
                   "Status : Encoding text", "> Sending : over TLS", "Status : Disconnecting.",
                   "Status : Disconnected.", ">> Sent result = OK <<", "---- Program closed ----"}));
}

// Sends the command line with the subject from the settings file, and checks that Python's mail
// reader sees exactly the texts that were sent and that the log shows the body as typed.
void QuilletProgram::ExpectTextsArriveIntact(const std::string& subject, const Lines& arguments) {
  test::TSmtpTestServer server;
  server.Start();
  WriteSettings(server.Port(), "to@test", subject);
  auto run = Start(arguments);
  ASSERT_TRUE(run->Wait(30000)) << Output();
  EXPECT_EQ(run->ExitStatus(), 0) << folder_.Read("stderr");
  ASSERT_TRUE(server.WaitForMessages(1));

  std::string body;
  for (const auto& argument : arguments) body += (body.empty() ? "" : " ") + argument;
  const std::string data = server.Message(0).Data;
  const test::TParsedMessage parsed = test::ParseWithPythonEmail(data);
  ASSERT_EQ(parsed.Parts.size(), 1u) << data;
  EXPECT_EQ(parsed.Defects, "") << data;
  EXPECT_EQ(parsed.Subject, subject) << data;
  EXPECT_EQ(parsed.Parts[0].ContentType, "text/plain");
  EXPECT_EQ(parsed.Parts[0].Text, body + "\n") << data;  // the line end of its one line
  const Lines texts = LogTexts();
  EXPECT_NE(std::find(texts.begin(), texts.end(), "> Sending : " + body), texts.end());
}

TEST_F(QuilletProgram, CzechSubjectSymbolsAndAnEmojiArriveIntact) {
  ExpectTextsArriveIntact("Zpráva číslo 5 – ünïcödé ✓",
                          {"Příliš", "žluťoučký", "kůň", "úpěl", "ďábelské", "ódy", "🐎"});
}

TEST_F(QuilletProgram, LongSubjectAndLongBodyLineArriveIntact) {
  // 120 characters with Czech letters throughout, so the subject takes several encoded words.
  const std::string subject =
      "Žluťoučký kůň přeskočil řeku; ďábelské ódy zněly nad údolím, když čeřená hladina šuměla. "
      "Příští týden zase, řekla Čeňka.";
  // One line of 1500 ASCII characters, longer than a message line may be.
  std::string body;
  while (body.size() < 1500) body += "The quick brown fox jumps over the lazy dog. 1+1=2, ";
  body.resize(1500);
  ExpectTextsArriveIntact(subject, {body});
}

TEST_F(QuilletProgram, RefusedAttemptThenSigtermEndsThroughTheClose) {
  WriteSettings(test::ClosedLoopbackPort());
  const Lines texts = RunUntilAnAttemptFailedThenTerminate();
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(Lines(texts.begin() + 1, texts.end()),
            (Lines{"Status : Connecting to 127.0.0.1.",
                   "! Socket Error # 10061  Connection refused.", ">> Sent result = Error <<",
                   "---- Program closed ----"}));
}

TEST_F(QuilletProgram, RejectedRecipientLogsTheServersTextAfterTheDisconnect) {
  test::TSmtpServerOptions serverOptions;
  serverOptions.RejectRecipients = {"nobody@test"};
  serverOptions.RejectReply = "550 Relaying denied";
  test::TSmtpTestServer server(serverOptions);
  server.Start();
  WriteSettings(server.Port(), "nobody@test");
  const Lines texts = RunUntilAnAttemptFailedThenTerminate();
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(Lines(texts.begin() + 1, texts.end()),
            (Lines{"Status : Connecting to 127.0.0.1.", "Status : Connected.",
                   "Status : Disconnecting.", "Status : Disconnected.", "! Relaying denied", "",
                   ">> Sent result = Error <<", "---- Program closed ----"}));
  EXPECT_EQ(server.MessageCount(), 0u);
}

TEST_F(QuilletProgram, WithoutABodyItSaysWhyAndEnds) {
  const auto result = test::RunProgram({Program()}, 10000, options_);
  EXPECT_EQ(result.ExitStatus, 2);
  const std::string& errors = result.Errors;
  EXPECT_TRUE(errors.starts_with("quillet: ")) << errors;
  EXPECT_EQ(errors.find('\n'), errors.size() - 1) << errors;  // one line
  EXPECT_EQ(folder_.Entries(), Lines{"quillet"});  // no log, no settings file
}

TEST_F(QuilletProgram, OptionsAndUnusableInputSendNothing) {
  test::TLoopbackListener peer;
  WriteSettings(peer.Port());
  const struct {
    const char* commandLine;
    int status;
    const char* output;  // what standard output starts with
    const char* errors;  // what standard error starts with
  } cases[] = {
      {"\"$0\" --help", 0, "Usage: quillet", ""},
      {"\"$0\" -h </dev/null", 0, "Usage: quillet", ""},
      {"\"$0\" --version", 0, "quillet 11.9.18.5\n", ""},
      {"echo body | \"$0\" -V", 0, "quillet 11.9.18.5\n", ""},
      {"head -c 11534336 /dev/zero | \"$0\"", 1, "",
       "quillet: the body on standard input is larger than 10 MiB"},
      // Empty input is no body: the settings window, for which there is no display.
      {"printf '' | \"$0\"", 2, "", "quillet: no display"},
  };
  for (const auto& c : cases) {
    const auto result = test::RunProgram({"/bin/sh", "-c", c.commandLine, Program()}, 30000,
                                         options_);
    EXPECT_EQ(result.ExitStatus, c.status) << c.commandLine << "\n" << result.Errors;
    // An empty expectation means nothing at all; a text, what the stream starts with.
    EXPECT_TRUE(*c.output ? result.Output.starts_with(c.output) : result.Output.empty())
        << c.commandLine << "\n" << result.Output;
    EXPECT_TRUE(*c.errors ? result.Errors.starts_with(c.errors) : result.Errors.empty())
        << c.commandLine << "\n" << result.Errors;
    EXPECT_EQ(peer.Accept(0), -1) << c.commandLine << " connected to the server";
    EXPECT_EQ(LogFiles(), Lines{}) << c.commandLine;
  }
}

TEST_F(QuilletProgram, BodyAfterDoubleDashOrFromAPipeArrivesAsSent) {
  const struct {
    const char* commandLine;
    const char* body;  // as the message carries it
  } cases[] = {
      {"\"$0\" -- --help", "--help\r\n"},
      {"printf 'line 1\\nline 2\\n' | \"$0\"", "line 1\r\nline 2\r\n"},
      {"printf 'from a file\\n' >in.txt && \"$0\" <in.txt", "from a file\r\n"},
  };
  for (const auto& c : cases) {
    test::TSmtpTestServer server;
    server.Start();
    WriteSettings(server.Port());
    test::TChildOptions options = options_;
    options.WorkingFolder = folder_.Path();
    const auto result = test::RunProgram({"/bin/sh", "-c", c.commandLine, Program()}, 30000,
                                         options);
    EXPECT_EQ(result.ExitStatus, 0) << c.commandLine << "\n" << result.Errors << result.Output;
    ASSERT_TRUE(server.WaitForMessages(1)) << c.commandLine;
    const std::string data = server.Message(0).Data;
    EXPECT_TRUE(data.ends_with("\r\n\r\n" + std::string(c.body))) << c.commandLine << "\n" << data;
    EXPECT_EQ(server.MessageCount(), 1u) << c.commandLine;
  }
}

// The program in a folder its user cannot write (run as an ordinary user when the test runs as
// root) reads its settings from XDG_CONFIG_HOME and writes its log under XDG_STATE_HOME.
TEST_F(QuilletProgram, InAReadOnlyFolderItUsesThePerUserFiles) {
  test::TSmtpTestServer server;
  server.Start();
  test::TTempFolder home;  // open to the ordinary user, who makes its state folder there
  ASSERT_EQ(::chmod(home.Path().c_str(), 0777), 0);
  ASSERT_EQ(::mkdir(home.File("config").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(home.File("config/quillet").c_str(), 0755), 0);
  const std::string settings = home.Write(
      "config/quillet/quillet.Ini",
      "[Cfg]\nHost=127.0.0.1\nPort=" + std::to_string(server.Port()) +
          "\nUser=tester\nPass=TestPass-1\nFrom=from@test\nTo=to@test\nSubj=per user\n");
  ASSERT_EQ(::chmod(settings.c_str(), 0644), 0);
  options_.Environment.push_back("XDG_CONFIG_HOME=" + home.File("config"));
  options_.Environment.push_back("XDG_STATE_HOME=" + home.File("state"));
  options_.Environment.push_back("XDG_DATA_HOME=" + home.File("data"));
  options_.OutputFile = home.File("stdout");
  options_.ErrorFile = home.File("stderr");
  ASSERT_EQ(::chmod(folder_.Path().c_str(), 0555), 0);
  {
    test::TUnprivileged user;
    if (!user.Active()) GTEST_SKIP() << "root cannot drop its rights here, so modes stop no write";
    auto run = Start({"from", "a", "read-only", "folder"});
    ASSERT_TRUE(run->Wait(30000)) << home.Read("stdout");
    EXPECT_EQ(run->ExitStatus(), 0) << home.Read("stderr");
  }
  ASSERT_TRUE(server.WaitForMessages(1));
  EXPECT_EQ(server.Message(0).Login, "tester");
  EXPECT_TRUE(server.Message(0).Data.ends_with("\r\n\r\nfrom a read-only folder\r\n"));

  EXPECT_EQ(folder_.Entries(), Lines{"quillet"});
  EXPECT_EQ(home.Mode("state/quillet"), 0700u);
  const Lines texts = test::WithoutTimeStamps(
      SplitLines(home.Read("state/quillet/quillet_" + startMonth_ + ".log")));
  ASSERT_GE(texts.size(), 3u);
  EXPECT_TRUE(texts[0].starts_with("---- Program launched ")) << texts[0];
  EXPECT_EQ(texts[1], "Settings file : " + settings);
  EXPECT_NE(std::find(texts.begin(), texts.end(), ">> Sent result = OK <<"), texts.end());
}

}  // namespace
}  // namespace quillet
