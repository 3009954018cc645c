// The real quillet program, run without a display against a real SMTP server on 127.0.0.1.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <ctime>
#include <regex>
#include <sstream>
#include <filesystem>
#include <gtest/gtest.h>
#include <vector>

#include "ChildProcess.h"
#include "LoopbackPort.h"
#include "ProgramFixture.h"
#include "SmtpTestServer.h"
#include "TestPki.h"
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
  const Lines before = folder_.Entries();
  const auto result = test::RunProgram({Program()}, 10000, options_);
  EXPECT_EQ(result.ExitStatus, 2);
  const std::string& errors = result.Errors;
  EXPECT_TRUE(errors.starts_with("quillet: ")) << errors;
  EXPECT_EQ(errors.find('\n'), errors.size() - 1) << errors;  // one line
  EXPECT_EQ(folder_.Entries(), before);  // no log, no settings file
}

TEST_F(QuilletProgram, NeedsNoToolkitOrDisplayLibrary) {
  // Directly needed, and everything loaded with them.
  const auto needed = test::RunProgram({"/usr/bin/readelf", "-d", Program()}, 10000);
  ASSERT_EQ(needed.ExitStatus, 0) << needed.Errors;
  ASSERT_NE(needed.Output.find("(NEEDED)"), std::string::npos) << needed.Output;
  const auto loaded = test::RunProgram({"/usr/bin/ldd", Program()}, 10000);
  ASSERT_EQ(loaded.ExitStatus, 0) << loaded.Errors;
  ASSERT_NE(loaded.Output.find("libc.so"), std::string::npos) << loaded.Output;
  for (const char* library : {"libQt", "libxcb", "libX11", "libwayland", "libGL"}) {
    EXPECT_EQ(needed.Output.find(library), std::string::npos) << needed.Output;
    EXPECT_EQ(loaded.Output.find(library), std::string::npos) << loaded.Output;
  }
}

TEST_F(QuilletProgram, WindowModuleTakesTheCoreFromTheProgram) {
  const std::string module = folder_.File(WindowModule);
  const auto defined = test::RunProgram({"/usr/bin/nm", "-DC", "--defined-only", module}, 10000);
  ASSERT_EQ(defined.ExitStatus, 0) << defined.Errors;
  ASSERT_NE(defined.Output.find("quillet_window_run"), std::string::npos) << defined.Output;
  // No state of its own to share: no data but the linker's section marks.
  std::istringstream lines(defined.Output);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string address, type, name;
    fields >> address >> type >> name;
    if (std::string("BDGSu").find(type) != std::string::npos) {
      EXPECT_TRUE(name == "__bss_start" || name == "_edata" || name == "_end") << line;
    }
  }
  // The clock, for one, is the program's.
  const auto undefined = test::RunProgram({"/usr/bin/nm", "-DC", "--undefined-only", module}, 10000);
  EXPECT_NE(undefined.Output.find("quillet::SystemClock()"), std::string::npos);
  const auto exported = test::RunProgram({"/usr/bin/nm", "-DC", "--defined-only", Program()}, 10000);
  EXPECT_NE(exported.Output.find(" T quillet::SystemClock()"), std::string::npos);
}

TEST_F(QuilletProgram, InAnInstalledTreeTheWindowModuleIsFoundInLibQuillet) {
  // <prefix>/bin/quillet and <prefix>/lib/quillet/quillet-window.so.
  std::filesystem::create_directories(folder_.File("bin"));
  std::filesystem::create_directories(folder_.File("lib/quillet"));
  std::filesystem::rename(Program(), folder_.File("bin/quillet"));
  std::filesystem::rename(folder_.File(WindowModule), folder_.File("lib/quillet/") + WindowModule);
  test::TSmtpTestServer server;
  server.Start();
  WriteSettings(server.Port());
  std::filesystem::rename(folder_.File("quillet.Ini"), folder_.File("bin/quillet.Ini"));
  // A window on the offscreen platform, which sends and closes by itself.
  options_.Environment.push_back("QT_QPA_PLATFORM=offscreen");

  test::TChildProcess run({folder_.File("bin/quillet"), "hello"}, options_);
  ASSERT_TRUE(run.Wait(30000));
  EXPECT_EQ(run.ExitStatus(), 0) << folder_.Read("stderr");
  EXPECT_TRUE(server.WaitForMessages(1));
  // The window's run: no line about a missing window, and no log echoed on standard output.
  EXPECT_EQ(folder_.Read("stderr").find("no window can be shown"), std::string::npos)
      << folder_.Read("stderr");
  EXPECT_EQ(Output(), "");
}

// A display number nobody serves here.
std::string UnservedDisplay() {
  for (int n = 4242; n < 4342; ++n)
    if (!std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n)))
      return ":" + std::to_string(n);
  return {};
}

struct TNoWindowCase {
  const char* Name;
  std::vector<std::string> Environment;  // added to the run's environment
  const char* Module;                    // "keep", "missing" or "broken"
  std::string WhyNot;                    // expected inside the one line on standard error
};

void PrintTo(const TNoWindowCase& c, std::ostream* out) { *out << c.Name; }

// A display is named but no window can be shown there: the message still goes out, without a
// window, after one line that says why.
class NoWindowCanBeShown : public QuilletProgram,
                           public ::testing::WithParamInterface<TNoWindowCase> {};

TEST_P(NoWindowCanBeShown, SendsWithoutOneAfterOneLineSayingWhy) {
  const TNoWindowCase& c = GetParam();
  if (std::string(c.Module) == "missing") std::filesystem::remove(folder_.File(WindowModule));
  if (std::string(c.Module) == "broken") folder_.Write(WindowModule, "not a shared object");
  for (const std::string& setting : c.Environment) options_.Environment.push_back(setting);
  test::TSmtpTestServer server;
  server.Start();
  WriteSettings(server.Port());

  auto run = Start({"hello", "world"});
  ASSERT_TRUE(run->Wait(30000)) << Output();
  EXPECT_EQ(run->ExitStatus(), 0) << folder_.Read("stderr");
  const std::string errors = folder_.Read("stderr");
  EXPECT_TRUE(errors.starts_with("quillet: no window can be shown (")) << errors;
  EXPECT_TRUE(errors.ends_with("); sending without one\n")) << errors;
  EXPECT_EQ(errors.find('\n'), errors.size() - 1) << errors;  // one line
  EXPECT_NE(errors.find(c.WhyNot), std::string::npos) << errors;

  ASSERT_TRUE(server.WaitForMessages(1));
  EXPECT_EQ(server.MessageCount(), 1u);
  EXPECT_NE(server.Message(0).Data.find("\r\n\r\nhello world\r\n"), std::string::npos);
  // Headless: the log is echoed on standard output.
  const Lines texts = LogTexts();
  ASSERT_GE(texts.size(), 2u);
  EXPECT_EQ(texts[texts.size() - 2], ">> Sent result = OK <<");
}

INSTANTIATE_TEST_SUITE_P(
    Displays, NoWindowCanBeShown,
    ::testing::Values(
        TNoWindowCase{"XServerNotAnswering", {"DISPLAY=" + UnservedDisplay()}, "keep",
                      "the X server of DISPLAY=" + UnservedDisplay() + " does not answer"},
        TNoWindowCase{"WaylandWithoutPlugin", {"WAYLAND_DISPLAY=wayland-quillet-test"}, "keep",
                      "WAYLAND_DISPLAY is set but no Wayland platform plugin is installed"},
        TNoWindowCase{"UnknownPlatform", {"QT_QPA_PLATFORM=no-such-platform"}, "keep",
                      "QT_QPA_PLATFORM=no-such-platform names no installed platform plugin"},
        TNoWindowCase{"ModuleMissing", {"QT_QPA_PLATFORM=offscreen"}, "missing",
                      "the window module is missing"},
        TNoWindowCase{"ModuleBroken", {"QT_QPA_PLATFORM=offscreen"}, "broken",
                      "the window module cannot be loaded"}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace quillet
