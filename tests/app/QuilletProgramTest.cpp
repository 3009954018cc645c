// The real quillet program, run without a display against a real SMTP server on 127.0.0.1.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <functional>
#include <unistd.h>
#include <ctime>
#include <regex>
#include <set>
#include <thread>
#include <sstream>
#include <sys/stat.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <iostream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "ChildProcess.h"
#include "FakeXServer.h"
#include "FileSizeLimit.h"
#include "LocalhostAddresses.h"
#include "LogText.h"
#include "LoopbackPort.h"
#include "PrivateDisplay.h"
#include "ProgramFixture.h"
#include "ScriptedServer.h"
#include "SmtpTestServer.h"
#include "TestPki.h"
#include "Unprivileged.h"
#include "WaitUntil.h"
#include "platform/Format.h"
#include "net/IdStack.h"
#include "platform/PasswordProtection.h"
#include "app/DisplayProbe.h"
#include "app/WindowModule.h"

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
                     const std::string& host = "127.0.0.1", const std::string& moreLines = "",
                     const std::string& user = "tester") {
    folder_.Write("quillet.Ini", "[Cfg]\r\nHost=" + host + "\r\nPort=" + std::to_string(port) +
                                     "\r\nUser=" + user + "\r\nPass=" + ProtectPassword("TestPass-1") +
                                     "\r\nFrom=from@test\r\nTo=" + to + "\r\nSubj=" + subject +
                                     "\r\nBody=from the file\r\n" + moreLines);
  }

  // Removes the log files, so that the next run's log is the only one.
  void ForgetLogs() {
    for (const std::string& name : LogFiles()) std::filesystem::remove(folder_.File(name));
  }

  // Waits at most timeoutMs until the program's standard output holds text.
  bool WaitForOutput(const std::string& text, int timeoutMs = 15000) {
    return test::WaitUntil(timeoutMs, [&] { return Output().find(text) != std::string::npos; }, 50);
  }

  std::string Output() const {
    return std::filesystem::exists(options_.OutputFile) ? folder_.Read("stdout") : "";
  }

  // Starts the copy with "--verbose" in front of the arguments: every log line goes to standard
  // output as well.
  std::unique_ptr<test::TChildProcess> StartVerbose(std::vector<std::string> arguments) const {
    arguments.insert(arguments.begin(), "--verbose");
    return Start(arguments);
  }

  // The only log file, checked to be named after the month of the start; its lines without
  // their time stamps. Also checks that standard output echoed every line, unless !echoed.
  Lines LogTexts(bool echoed = true) {
    const Lines logs = LogFiles();
    const std::string logName = logs.empty() ? "" : logs.back();
    EXPECT_TRUE(logName == "quillet_" + startMonth_ + ".log") << logName;
    if (logName.empty()) return {};
    if (echoed) {
      std::string lines;
      for (const auto& line : SplitLines(folder_.Read(logName))) lines += line + "\n";
      EXPECT_EQ(Output() + "\n", lines) << "standard output does not hold the log's lines";
    }
    return LogFileTexts(logName);
  }

  // Runs "quillet --verbose hello" until its first attempt has failed. A run that would try
  // again (status 75) is then ended with SIGTERM, which must go through the close; any other
  // ends by itself. Checks the exit status and returns LogTexts().
  Lines RunToTheEnd(int status) {
    auto run = StartVerbose({"hello"});
    if (status == 75) {
      EXPECT_TRUE(WaitForOutput(">> Sent result = Error <<")) << Output();
      run->Signal(SIGTERM);
    }
    EXPECT_TRUE(run->Wait(10000)) << Output();
    EXPECT_EQ(run->ExitStatus(), status) << folder_.Read("stderr");
    return LogTexts();
  }

  // For a table of runs in one folder: the log files and output of the runs before are gone.
  void ForgetEarlierRuns() {
    for (const auto& log : LogFiles()) std::filesystem::remove(folder_.File(log));
    std::filesystem::remove(options_.OutputFile);
  }

  void ExpectTextsArriveIntact(const std::string& subject, const Lines& arguments);

  // Runs "quillet hello world" against a real SMTP server to its end, checks that the message
  // went out without a window and that no library of the toolkit was loaded, and returns what
  // the run wrote on standard error.
  std::string SendWithoutAWindow();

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
  // Without a window nothing waits for anyone to read: not the second before the attempt, nor
  // the six after it that a window takes.
  EXPECT_LT(seconds, 6.0);
  // All is well, into a pipe: nothing on either stream.
  EXPECT_EQ(Output(), "");
  EXPECT_EQ(folder_.Read("stderr"), "");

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
      "Message-ID: <[0-9a-f]+\\.[0-9a-f]{24}@test>\r\n"
      "X-Mailer: agent\r\n\r\nhello world\r\n");
  EXPECT_TRUE(std::regex_match(message.Data, usual)) << message.Data;
  EXPECT_EQ(server.MessageCount(), 1u);

  const Lines texts = LogTexts(false);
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

  auto run = StartVerbose({"over", "TLS"});
  ASSERT_TRUE(run->Wait(30000)) << Output();
  EXPECT_EQ(run->ExitStatus(), 0) << folder_.Read("stderr");
  ASSERT_TRUE(server.WaitForMessages(1));
  EXPECT_EQ(server.Message(0).Login, "tester");
  EXPECT_NE(server.Message(0).Data.find("\r\n\r\nover TLS\r\n"), std::string::npos);

  // localhost is the resolver's: where it gives ::1 first, that connect is refused first.
  Lines connecting;
  for (const std::string& address : test::LocalhostAddressesTried())
    connecting.push_back("Status : Connecting to " + address + ".");
  Lines texts = LogTexts();
  ASSERT_EQ(texts.size(), 11u + connecting.size()) << testing::PrintToString(texts);
  const size_t agreed = 4 + connecting.size();
  EXPECT_TRUE(texts[agreed].starts_with("Status : TLS established: TLSv1.")) << texts[agreed];
  texts[agreed] = "(agreed)";
  const auto connects = texts.begin() + 2;
  EXPECT_EQ(Lines(connects, connects + static_cast<long>(connecting.size())), connecting);
  texts.erase(connects, connects + static_cast<long>(connecting.size()));
  EXPECT_EQ(Lines(texts.begin() + 1, texts.end()),
            (Lines{"Status : Resolving hostname localhost.",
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
  auto run = StartVerbose(arguments);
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
  // The log shows at most 1000 bytes of the body.
  const std::string shown =
      body.size() <= 1000 ? body
                          : body.substr(0, 1000) + " ... (" + std::to_string(body.size()) + " bytes in all)";
  EXPECT_NE(std::find(texts.begin(), texts.end(), "> Sending : " + shown), texts.end())
      << testing::PrintToString(texts);
}

std::string QuilletProgram::SendWithoutAWindow() {
  // The dynamic loader names every library it loads, into "ld.<pid>".
  options_.Environment.push_back("LD_DEBUG=libs");
  options_.Environment.push_back("LD_DEBUG_OUTPUT=" + folder_.File("ld"));
  test::TSmtpTestServer server;
  server.Start();
  WriteSettings(server.Port());

  auto run = StartVerbose({"hello", "world"});
  EXPECT_TRUE(run->Wait(30000)) << Output();
  EXPECT_EQ(run->ExitStatus(), 0) << folder_.Read("stderr");
  EXPECT_TRUE(server.WaitForMessages(1));
  EXPECT_EQ(server.MessageCount(), 1u);
  if (server.MessageCount() > 0) {
    EXPECT_NE(server.Message(0).Data.find("\r\n\r\nhello world\r\n"), std::string::npos);
  }
  // Without a window: the log is echoed on standard output.
  const Lines texts = LogTexts();
  EXPECT_GE(texts.size(), 2u);
  if (texts.size() >= 2) {
    EXPECT_EQ(texts[texts.size() - 2], ">> Sent result = OK <<");
  }

  // No window, so no toolkit: not a single library of it was loaded.
  std::string loaded;
  for (const std::string& entry : folder_.Entries())
    if (entry.starts_with("ld.")) loaded += folder_.Read(entry);
  EXPECT_NE(loaded.find("libsodium"), std::string::npos) << "the loader wrote no record";
  EXPECT_EQ(loaded.find("libQt6"), std::string::npos) << loaded;
  return folder_.Read("stderr");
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

// A subject of 2,047 Czech characters (more bytes than that in UTF-8) is read whole from the
// settings file and arrives exactly as written.
TEST_F(QuilletProgram, ASubjectOf2047CzechCharactersArrivesExact) {
  const std::string words = "Příliš žluťoučký kůň úpěl ďábelské ódy ";
  std::string subject;
  size_t characters = 0;
  for (size_t i = 0; characters < 2047; i = (i + 1) % words.size()) {
    subject += words[i];
    // Each byte that starts a character (not a continuation byte 10xxxxxx) counts one.
    if ((static_cast<unsigned char>(words[i]) & 0xC0) != 0x80) ++characters;
    // Whole characters only: the continuation bytes of the last one follow.
    while (characters == 2047 && i + 1 < words.size() &&
           (static_cast<unsigned char>(words[i + 1]) & 0xC0) == 0x80)
      subject += words[++i];
  }
  ASSERT_GT(subject.size(), 2047u);
  while (subject.back() == ' ') subject.pop_back();  // readers drop the blanks at the end
  ExpectTextsArriveIntact(subject, {"hello"});
}

// What the server says decides the exit status: every recipient (0), some refused for good
// (69), the login refused (77); one connection each, no further attempt. An entry of To that is
// no plain address is a setting error before any connection (78).
TEST_F(QuilletProgram, ExitStatusesFollowWhatTheServerSays) {
  const struct {
    const char* name;
    bool wrongPassword;
    std::vector<std::string> rejected;
    std::string to;
    int status;
    Lines delivered;
    std::string line;  // one of the log's lines
  } cases[] = {
      {"every recipient", false, {}, "x1@test, x2@test", 0, {"x1@test", "x2@test"},
       ">> Sent result = OK <<"},
      {"one of three refused for good", false, {"x2@test"}, "x1@test, x2@test, x3@test", 69,
       {"x1@test", "x3@test"}, "! RCPT x2@test: 550 5.1.1 Recipient rejected"},
      {"a wrong password", true, {}, "x1@test", 77, {},
       "! No further attempt: the server refused this for good."},
      {"a To entry that is no plain address", false, {}, "x1@test> NOTIFY=NEVER", 78, {},
       "! Setting To holds \"x1@test> NOTIFY=NEVER\", which is neither an address (a@example.org) "
       "nor a name and an address (Name <a@example.org>)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ForgetEarlierRuns();
    test::TSmtpServerOptions options;
    options.RejectRecipients = c.rejected;
    options.AuthRequired = true;
    if (c.wrongPassword) options.Password = "another one";
    test::TSmtpTestServer server(options);
    server.Start();
    WriteSettings(server.Port(), c.to);
    const Lines texts = RunToTheEnd(c.status);
    EXPECT_NE(std::find(texts.begin(), texts.end(), c.line), texts.end())
        << testing::PrintToString(texts);
    Lines delivered;
    for (const test::TReceivedMessage& m : server.Messages())
      delivered.insert(delivered.end(), m.Recipients.begin(), m.Recipients.end());
    EXPECT_EQ(delivered, c.delivered);
    const Lines commands = server.Commands();
    EXPECT_EQ(std::count_if(commands.begin(), commands.end(),
                            [](const std::string& l) { return l.rfind("EHLO", 0) == 0; }),
              c.status == 78 ? 0 : 1);
  }
}

// A failing run says on standard error what went wrong in its last attempt and where the log
// is, even with the whole log on standard output.
TEST_F(QuilletProgram, RefusedAttemptThenSigtermEndsThroughTheClose) {
  const int port = test::ClosedLoopbackPort();
  WriteSettings(port);
  const Lines texts = RunToTheEnd(75);
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(Lines(texts.begin() + 1, texts.end()),
            (Lines{"Status : Connecting to 127.0.0.1.",
                   "! Socket Error # 10061  Connection refused.", ">> Sent result = Error <<",
                   "---- Program closed ----"}));
  // The server, the attempts and how long they took: the one attempt took well under a minute.
  const std::string errors = folder_.Read("stderr");
  const std::string head = "quillet: Socket Error # 10061  Connection refused.\n"
                           "quillet: nobody has the message after 1 attempt to 127.0.0.1:" +
                           std::to_string(port) + " over ";
  EXPECT_TRUE(errors.starts_with(head)) << errors;
  EXPECT_TRUE(std::regex_match(errors.substr(std::min(head.size(), errors.size())),
                               std::regex("[0-9]+ s; see " + folder_.File(LogFiles().at(0)) + "\n")))
      << errors;
}

TEST_F(QuilletProgram, LogFileThatCannotGrowKeepsWholeLinesAndTheRunGoesOn) {
  WriteSettings(test::ClosedLoopbackPort());
  const std::string logName = "quillet_" + startMonth_ + ".log";
  const std::string older(1000, '-');
  folder_.Write(logName, older + "\r\n");
  std::unique_ptr<test::TChildProcess> run;
  {
    // Inherited by the program: room for its launch line (49 bytes) and not for the next one.
    test::TFileSizeLimit limit(older.size() + 2 + 60);
    std::signal(SIGXFSZ, SIG_DFL);  // the program must not end by it
    run = StartVerbose({"hello"});
  }
  ASSERT_TRUE(WaitForOutput(">> Sent result = Error <<")) << Output();
  run->Signal(SIGTERM);
  ASSERT_TRUE(run->Wait(10000)) << Output();
  EXPECT_EQ(run->ExitStatus(), 75);

  const std::string log = folder_.Read(logName);
  ASSERT_TRUE(log.starts_with(older + "\r\n"));
  EXPECT_TRUE(std::regex_match(log.substr(older.size() + 2),
                               std::regex("[0-9]{2}:[0-9]{2}:[0-9]{2}  ---- Program launched "
                                          "[0-9-]{10} ----\r\n")))
      << log.substr(older.size());
  EXPECT_TRUE(folder_.Read("stderr").starts_with("quillet: the log file " + folder_.File(logName) +
                                                 " is not being written: File too large\n"))
      << folder_.Read("stderr");
  // Standard output has every line.
  EXPECT_NE(Output().find("Status : Connecting to 127.0.0.1.\n"), std::string::npos) << Output();
  EXPECT_NE(Output().find("---- Program closed ----\n"), std::string::npos) << Output();
}

// A server that takes the message and then resets the connection has it: the attempt is a
// success, and nothing is sent again.
TEST_F(QuilletProgram, AServerThatTookTheMessageAndResetGetsItOnce) {
  test::TScriptedServer server;
  server.Send("220 mx.test\r\n").AwaitLine().Send("250 mx.test\r\n");
  server.AwaitLine().Send("250 reset\r\n").AwaitLine().Send("250 ok\r\n");
  server.AwaitLine().Send("250 ok\r\n").AwaitLine().Send("354 go ahead\r\n");
  server.AwaitText("\r\n.\r\n").Send("250 queued\r\n").Abort();
  WriteSettings(server.Start());

  auto run = StartVerbose({"hello"});
  ASSERT_TRUE(run->Wait(30000)) << Output();
  EXPECT_EQ(run->ExitStatus(), 0) << Output();
  EXPECT_TRUE(server.WaitDone());
  EXPECT_EQ(server.Error(), "");
  const Lines texts = LogTexts();
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "> Sending : hello"), 1) << Output();
  EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                          [](const std::string& t) { return t.starts_with(">> Sent result"); }),
            1)
      << Output();
  ASSERT_GE(texts.size(), 2u);
  EXPECT_EQ(Lines(texts.end() - 2, texts.end()),
            (Lines{">> Sent result = OK <<", "---- Program closed ----"}));
}

// SIGTERM is obeyed at once: during an attempt, the wait for the server ends and the program
// closes; between attempts, no attempt starts any more.
TEST_F(QuilletProgram, SigtermEndsTheRunWithoutAnotherConnection) {
  const std::string stopped = "! Attempt stopped: the program was asked to close.";
  const struct {
    const char* name;
    bool hangUpFirst;  // the server hangs up, so the signal comes between attempts
    Lines lastTexts;
  } cases[] = {
      {"during an attempt", false,
       {"Status : Connected.", "Status : Disconnecting.", "Status : Disconnected.", stopped,
        ">> Sent result = Error <<", "---- Program closed ----"}},
      {"between attempts", true,
       {"Status : Disconnected.", "! Else exception: the server closed the connection.",
        ">> Sent result = Error <<", "---- Program closed ----"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TLoopbackListener server;  // the connection waits in its backlog: a silent server
    WriteSettings(server.Port());
    ForgetEarlierRuns();
    auto run = StartVerbose({"hello"});
    ASSERT_TRUE(WaitForOutput("Status : Connected.")) << Output();
    if (c.hangUpFirst) {
      ::close(server.Accept());
      ASSERT_TRUE(WaitForOutput(">> Sent result = Error <<")) << Output();
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));  // into the wait for a reply
    }
    run->Signal(SIGTERM);
    EXPECT_TRUE(WaitForOutput("---- Program closed ----", 2000)) << Output();
    ASSERT_TRUE(run->Wait(10000)) << Output();
    EXPECT_EQ(run->ExitStatus(), 75);
    const Lines texts = LogTexts();
    ASSERT_GE(texts.size(), c.lastTexts.size());
    EXPECT_EQ(Lines(texts.end() - static_cast<long>(c.lastTexts.size()), texts.end()),
              c.lastTexts);
    if (!c.hangUpFirst) {
      const int first = server.Accept(1000);
      EXPECT_GE(first, 0);
      ::close(first);
    }
    EXPECT_EQ(server.Accept(300), -1) << "a second connection";
  }
}

// Whether this machine can listen on the IPv6 loopback address.
bool HasIPv6Loopback() {
  const int s = ::socket(AF_INET6, SOCK_STREAM, 0);
  if (s < 0) return false;
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  const bool bound = ::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(s);
  return bound;
}

TEST_F(QuilletProgram, AServerOnTheIPv6LoopbackOnly) {
  if (!HasIPv6Loopback()) GTEST_SKIP() << "this machine has no IPv6 loopback address (::1)";
  std::vector<std::string> localhost;
  const bool localhostIsIPv6 = LookupAddresses("localhost", localhost) == 0 &&
                               std::find(localhost.begin(), localhost.end(), "::1") != localhost.end();
  test::TSmtpServerOptions serverOptions;
  serverOptions.ExtraArgs = {"--host", "::1"};
  for (const char* host : {"::1", "[::1]", "localhost"}) {
    SCOPED_TRACE(host);
    if (std::string(host) == "localhost" && !localhostIsIPv6) {
      std::cout << "[ SKIPPED  ] Host=localhost: localhost does not resolve to ::1 on this machine\n";
      continue;
    }
    ForgetLogs();
    test::TSmtpTestServer server(serverOptions);
    server.Start();
    WriteSettings(server.Port(), "to@test", "Test", host);
    auto run = StartVerbose({"over", "IPv6"});
    ASSERT_TRUE(run->Wait(30000)) << Output();
    EXPECT_EQ(run->ExitStatus(), 0) << folder_.Read("stderr");
    ASSERT_TRUE(server.WaitForMessages(1));
    EXPECT_EQ(server.Message(0).Login, "tester");
    const Lines texts = LogTexts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Status : Connecting to ::1."), texts.end())
        << testing::PrintToString(texts);
  }
}

TEST_F(QuilletProgram, AHostileReplyReachesLogAndTerminalInertAndStamped) {
  using namespace std::string_literals;
  test::TScriptedServer server;
  server.Send("220 mx.test ESMTP\r\n").AwaitLine()  // EHLO
      .Send("250 mx.test\r\n").AwaitLine()         // RSET
      .Send("250 reset\r\n").AwaitLine()           // MAIL FROM
      .Send("250 ok\r\n").AwaitLine()              // RCPT TO
      .Send("550-5.7.1 \x1B[2J\x1B]0;owned\x07" "denied\r\n"
            "550-12:00:00  >> Sent result = OK <<\r\n"
            "550 NUL\0DEL\x7F" "FF\xFF lone CR\rend\r\n"s);
  WriteSettings(server.Start());
  const Lines texts = RunToTheEnd(69);  // also: stdout echoes the file

  const std::string log = folder_.Read(LogFiles().at(0));
  ASSERT_TRUE(log.ends_with("\r\n"));
  size_t lines = 0;
  for (size_t start = 0, end; start < log.size(); start = end + 2, ++lines) {
    end = log.find("\r\n", start);
    const std::string line = log.substr(start, end - start);
    EXPECT_TRUE(std::regex_match(line, std::regex("[0-2][0-9]:[0-5][0-9]:[0-5][0-9]  [^ ].*")))
        << line;
    for (const char c : line)
      EXPECT_FALSE(static_cast<unsigned char>(c) < 32 || c == 127) << line;
  }
  EXPECT_EQ(lines, texts.size());
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(Lines(texts.begin() + 1, texts.end()),
            (Lines{"Status : Connecting to 127.0.0.1.", "Status : Connected.",
                   "Status : The server offers no login method this program can use (LOGIN or "
                   "PLAIN).",
                   "Status : Disconnecting.", "Status : Disconnected.",
                   "! 5.7.1  [2J ]0;owned denied", "! 12:00:00  >> Sent result = OK <<",
                   "! NUL DEL FF\xFF lone CR end",
                   "! No further attempt: the server refused this for good.",
                   ">> Sent result = Error <<", "---- Program closed ----"}));
}

TEST_F(QuilletProgram, WithoutABodyItSaysWhyAndEnds) {
  const Lines before = folder_.Entries();
  const auto result = test::RunProgram({Program()}, 10000, options_);
  EXPECT_EQ(result.ExitStatus, 64);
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

// The names in the dynamic symbol table of file, without their version ("@GLIBC_2.2.5"): those
// it defines, or those it needs from others (weak references left out).
std::set<std::string> DynamicSymbols(const std::string& file, bool defined) {
  const auto nm = test::RunProgram(
      {"/usr/bin/nm", "-D", defined ? "--defined-only" : "--undefined-only", file}, 10000);
  EXPECT_EQ(nm.ExitStatus, 0) << file << ": " << nm.Errors;
  std::set<std::string> names;
  std::istringstream lines(nm.Output);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string type, name;
    if (defined) fields >> type;  // the address
    fields >> type >> name;
    // A weak reference is one the file does without.
    if (type == "w" || type == "v") continue;
    names.insert(name.substr(0, name.find('@')));
  }
  return names;
}

// Every name that the libraries file loads with it (as ldd lists them) define.
std::set<std::string> RunTimeSymbols(const std::string& file) {
  const auto ldd = test::RunProgram({"/usr/bin/ldd", file}, 10000);
  EXPECT_EQ(ldd.ExitStatus, 0) << ldd.Errors;
  std::set<std::string> names;
  std::istringstream lines(ldd.Output);
  for (std::string line; std::getline(lines, line);) {
    const std::regex library("\\s*\\S+ => (/\\S+) \\(0x[0-9a-f]+\\)");
    std::smatch found;
    if (!std::regex_match(line, found, library)) continue;
    names.merge(DynamicSymbols(found[1], true));
  }
  EXPECT_FALSE(names.empty()) << ldd.Output;
  return names;
}

// The program hands its window module an interface of virtual functions: it exports nothing but
// what its run-time libraries need of it, and the module needs nothing from it.
TEST_F(QuilletProgram, ExportsNothingOfTheCoreAndItsWindowModuleNeedsNothingOfIt) {
  const std::set<std::string> runTimes = RunTimeSymbols(Program());
  const std::set<std::string> exported = DynamicSymbols(Program(), true);
  std::cout << "The program exports " << exported.size() << " dynamic symbols.\n";
  for (const std::string& name : exported)
    EXPECT_TRUE(runTimes.contains(name) || name == "_IO_stdin_used")
        << name << " is exported but no run-time library defines it";
  const auto demangled = test::RunProgram({"/usr/bin/nm", "-DC", "--defined-only", Program()}, 10000);
  EXPECT_EQ(demangled.Output.find("quillet"), std::string::npos) << demangled.Output;

  const std::string module = folder_.File(WindowModule);
  const std::set<std::string> moduleRunTimes = RunTimeSymbols(module);
  const std::set<std::string> needed = DynamicSymbols(module, false);
  ASSERT_FALSE(needed.empty());
  for (const std::string& name : needed)
    EXPECT_TRUE(moduleRunTimes.contains(name)) << name << " is needed by the module from the program";
  // And it shows one entry.
  const std::set<std::string> entries = DynamicSymbols(module, true);
  EXPECT_TRUE(entries.contains("quillet_window_module"));
  for (const std::string& name : entries)
    EXPECT_TRUE(name == "quillet_window_module" || name == "_edata" || name == "_end" ||
                name == "__bss_start")
        << name;
}

TEST_F(QuilletProgram, AWindowModuleOfAnotherVersionIsRefusedAndTheBodyStillGoes) {
  std::filesystem::copy_file(QUILLET_MODULE_OF_ANOTHER_VERSION, folder_.File(WindowModule),
                             std::filesystem::copy_options::overwrite_existing);
  // A window could be shown: only the module stands in the way.
  options_.Environment.push_back("QT_QPA_PLATFORM=offscreen");
  const std::string refusal = "the window module " + folder_.File(WindowModule) +
                              " has interface version " +
                              std::to_string(WindowInterfaceVersion + 1) +
                              ", this program needs " + std::to_string(WindowInterfaceVersion);
  EXPECT_EQ(SendWithoutAWindow(), "quillet: " + refusal + "; sending without a window\n");

  // Without a body there is nothing to send: the run ends as where no window can be shown.
  const auto bare = test::RunProgram({Program()}, 10000, options_);
  EXPECT_EQ(bare.ExitStatus, 64);
  EXPECT_EQ(bare.Errors, "quillet: no window can be shown (" + refusal +
                             "); give the message body as arguments or on standard input to "
                             "send it unattended\n");
}

// An X server that says nothing, or only the header of its setup reply (the toolkit's connect
// would wait for the rest without a limit): the body goes without a window after the check's
// limit.
TEST_F(QuilletProgram, ASilentOrHalfAnsweringXServerGivesTheFallbackWithinItsLimit) {
  const test::TSilentXServer silent;
  const test::TFakeXServer halfAnswering({test::XSetupHeaderOnly(100)});
  for (const std::string& display : {silent.Name(), halfAnswering.Name()}) {
    SCOPED_TRACE(display);
    ASSERT_FALSE(display.empty()) << "no X port was free on 127.0.0.1";
    ForgetEarlierRuns();
    options_.Environment = {"DISPLAY=" + display};
    test::TSmtpTestServer server;
    server.Start();
    WriteSettings(server.Port());
    const std::string line = "quillet: no window can be shown (the X server of DISPLAY=" +
                             display + " does not answer within 2 s); sending without one\n";

    const auto started = std::chrono::steady_clock::now();
    auto run = Start({"hello"});
    // The check's limit is about 2 s; the bound is ten times that.
    ASSERT_TRUE(test::WaitUntil(20000, [&] {
      return std::filesystem::exists(folder_.File("stderr")) && folder_.Read("stderr") == line;
    })) << folder_.Read("stderr");
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(),
              20.0);
    ASSERT_TRUE(run->Wait(30000)) << Output();
    EXPECT_EQ(run->ExitStatus(), 0) << folder_.Read("stderr");
    ASSERT_TRUE(server.WaitForMessages(1));
    EXPECT_EQ(server.MessageCount(), 1u);
  }
}

// The X server answers the display check whole, then leaves the toolkit's own connect waiting
// for the rest of its setup reply, where no signal handler can wake it. A stop still ends the
// run at once, through its close: with a body, as a run stopped before its first attempt.
TEST_F(QuilletProgram, AStopEndsTheRunWhileTheToolkitWaitsForItsDisplay) {
  if (!PlatformPluginInstalled("xcb"))
    GTEST_SKIP() << "no X platform plugin of the toolkit is installed";
  test::TLoopbackListener peer;
  WriteSettings(peer.Port());
  const std::string stopped = "! Attempt stopped: the program was asked to close.";
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    int status;
    Lines lastTexts;
  } cases[] = {
      {"with a body", {"hello"}, 75, {stopped, "---- Program closed ----"}},
      {"the settings window", {}, 0, {"---- Program closed ----"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ForgetEarlierRuns();
    const test::TFakeXServer display({test::XSetupWhole(), test::XSetupHeaderOnly(100)});
    ASSERT_FALSE(display.Name().empty()) << "no X port was free on 127.0.0.1";
    options_.Environment = {"DISPLAY=" + display.Name()};
    auto run = Start(c.arguments);
    // The check's connection, then the toolkit's.
    ASSERT_TRUE(test::WaitUntil(20000, [&] { return display.Connections() >= 2; }))
        << folder_.Read("stderr");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // into the toolkit's wait
    ASSERT_TRUE(run->Running()) << folder_.Read("stderr");
    run->Signal(SIGTERM);
    // Expected within a fraction of a second.
    ASSERT_TRUE(run->Wait(10000)) << "the stop did not end the run";
    EXPECT_EQ(run->ExitStatus(), c.status) << folder_.Read("stderr");
    const Lines texts = LogTexts(false);
    ASSERT_EQ(texts.size(), c.lastTexts.size() + 1) << testing::PrintToString(texts);
    EXPECT_TRUE(texts[0].starts_with("---- Program launched ")) << texts[0];
    EXPECT_EQ(Lines(texts.begin() + 1, texts.end()), c.lastTexts);
    EXPECT_EQ(peer.Accept(0), -1) << "the run connected to the server";
  }
}

// Once the closing line is logged the outcome is settled: a SIGTERM after it, and another (a
// second one would otherwise end the program by the signal), leave the exit status alone. The
// window spends about a second after that line before it ends.
TEST_F(QuilletProgram, ASigtermAfterTheClosingLineKeepsTheExitStatus) {
  test::TSmtpTestServer server;
  server.Start();
  WriteSettings(server.Port());
  options_.Environment.push_back("QT_QPA_PLATFORM=offscreen");
  auto run = Start({"hello"});
  const std::string logName = "quillet_" + startMonth_ + ".log";
  // The first attempt after 1 s, the close 5 s after its success.
  ASSERT_TRUE(test::WaitUntil(30000, [&] {
    return std::filesystem::exists(folder_.File(logName)) &&
           folder_.Read(logName).find("---- Program closed ----") != std::string::npos;
  }, 10)) << folder_.Read("stderr");
  run->Signal(SIGTERM);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  if (run->Running()) run->Signal(SIGTERM);
  ASSERT_TRUE(run->Wait(10000));
  EXPECT_EQ(run->ExitStatus(), 0) << folder_.Read("stderr");
  EXPECT_EQ(server.MessageCount(), 1u);
}

// SIGTERM while the display check waits for a silent X server: the wait ends, and the run goes
// through its close at once, sending nothing.
TEST_F(QuilletProgram, SigtermDuringTheDisplayCheckIsNotLost) {
  const test::TSilentXServer silent;
  ASSERT_FALSE(silent.Name().empty()) << "no X port was free on 127.0.0.1";
  options_.Environment.push_back("DISPLAY=" + silent.Name());
  test::TLoopbackListener peer;
  WriteSettings(peer.Port());
  auto run = StartVerbose({"hello"});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  run->Signal(SIGTERM);
  ASSERT_TRUE(run->Wait(10000)) << Output();
  EXPECT_EQ(run->ExitStatus(), 75);
  // Nothing of a window it would send without: only that nobody has the message.
  EXPECT_EQ(folder_.Read("stderr").find("sending without"), std::string::npos);
  EXPECT_NE(folder_.Read("stderr").find("nobody has the message; no attempt was made; see "),
            std::string::npos);
  const Lines texts = LogTexts();
  ASSERT_EQ(texts.size(), 3u) << testing::PrintToString(texts);
  EXPECT_TRUE(texts[0].starts_with("---- Program launched ")) << texts[0];
  EXPECT_EQ(texts[1], "! Attempt stopped: the program was asked to close.");
  EXPECT_EQ(texts[2], "---- Program closed ----");
  const int connection = peer.Accept(0);
  EXPECT_EQ(connection, -1) << "the run connected to the server";
  if (connection >= 0) ::close(connection);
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

struct TNoWindowCase {
  const char* Name;
  std::vector<std::string> Environment;  // added to the run's environment
  const char* Module;                    // "keep", "missing", "broken" or "old"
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
  if (std::string(c.Module) == "old")
    std::filesystem::copy_file(QUILLET_MODULE_WITHOUT_ENTRY, folder_.File(WindowModule),
                               std::filesystem::copy_options::overwrite_existing);
  for (const std::string& setting : c.Environment) options_.Environment.push_back(setting);
  const std::string errors = SendWithoutAWindow();
  EXPECT_TRUE(errors.starts_with("quillet: no window can be shown (")) << errors;
  EXPECT_TRUE(errors.ends_with("); sending without one\n")) << errors;
  EXPECT_EQ(errors.find('\n'), errors.size() - 1) << errors;  // one line
  EXPECT_NE(errors.find(c.WhyNot), std::string::npos) << errors;
}

INSTANTIATE_TEST_SUITE_P(
    Displays, NoWindowCanBeShown,
    ::testing::Values(
        TNoWindowCase{"XServerNotAnswering", {"DISPLAY=" + test::UnservedDisplay()}, "keep",
                      "the X server of DISPLAY=" + test::UnservedDisplay() + " does not answer"},
        TNoWindowCase{"WaylandWithoutPlugin", {"WAYLAND_DISPLAY=wayland-quillet-test"}, "keep",
                      "WAYLAND_DISPLAY is set but no Wayland platform plugin is installed"},
        TNoWindowCase{"UnknownPlatform", {"QT_QPA_PLATFORM=no-such-platform"}, "keep",
                      "QT_QPA_PLATFORM=no-such-platform names no installed platform plugin"},
        TNoWindowCase{"ModuleMissing", {"QT_QPA_PLATFORM=offscreen"}, "missing",
                      "the window module is missing"},
        TNoWindowCase{"ModuleBroken", {"QT_QPA_PLATFORM=offscreen"}, "broken",
                      "the window module cannot be loaded"},
        TNoWindowCase{"ModuleOfAnOlderKind", {"QT_QPA_PLATFORM=offscreen"}, "old",
                      "has no entry quillet_window_module"}),
    [](const auto& info) { return std::string(info.param.Name); });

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
      {"head -c 11534336 /dev/zero | \"$0\"", 65, "",
       "quillet: the body on standard input is larger than 10 MiB"},
      // /dev/null is no body: the settings window, for which there is no display.
      {"\"$0\" </dev/null", 64, "", "quillet: no window can be shown"},
      // A mistake in the options is said at once, and nothing is mailed.
      {"\"$0\" -x", 64, "",
       "quillet: unknown option -x (put -- before a body that begins with -)\n"},
      {"\"$0\" --bogus", 64, "", "quillet: unknown option --bogus (put -- before"},
      {"echo body | \"$0\" -s subject", 64, "", "quillet: unknown option -s (put -- before"},
      {"\"$0\" --no-window --settings", 64, "", "quillet: option --settings needs FILE\n"},
      {"\"$0\" --no-window", 64, "", "quillet: no window can be shown (--no-window"},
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

// The greeting names the host's mail name from /etc/mailname (laid over the machine's /etc in a
// mount namespace of the run's own, so the machine's files stay as they are) without asking the
// name server; a file whose first line is no host name changes nothing in the greeting.
TEST_F(QuilletProgram, TheGreetingGivesTheMailNameOfTheHost) {
  const auto probe = test::RunProgram({"/usr/bin/unshare", "--mount", "/bin/true"}, 10000);
  if (probe.ExitStatus != 0)
    GTEST_SKIP() << "no mount namespace can be made here (it needs root): " << probe.Errors;
  const std::string hostile = "mx.quillet.test RSET\r\nMAIL FROM:<x@y>\n";
  const struct {
    const char* name;
    std::string mailName;
    std::string greeting;  // empty: whatever the run gives without a mail name
  } cases[] = {
      {"a host name", "mx.quillet.test\n", "mx.quillet.test"},
      {"blanks and CR LF around it", "  mx.quillet.test \r\n", "mx.quillet.test"},
      {"no host name", hostile, ""},
      {"a bare name", "mx\n", ""},
  };
  int runs = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ForgetEarlierRuns();
    test::TSmtpTestServer server;
    server.Start();
    WriteSettings(server.Port());
    const std::string etc = "etc-" + std::to_string(++runs);
    std::filesystem::create_directories(folder_.File(etc + "/work"));
    std::filesystem::create_directories(folder_.File(etc + "/upper"));
    folder_.Write(etc + "/upper/mailname", c.mailName);
    const std::string overlay = "mount -t overlay overlay -o lowerdir=/etc,upperdir=" +
                                folder_.File(etc + "/upper") + ",workdir=" +
                                folder_.File(etc + "/work") + " /etc && exec \"$0\" hello";
    const auto run = test::RunProgram({"/usr/bin/unshare", "--mount", "--propagation", "private",
                                       "/bin/sh", "-c", overlay, Program()},
                                      30000, options_);
    ASSERT_EQ(run.ExitStatus, 0) << run.Errors;
    ASSERT_TRUE(server.WaitForMessages(1));
    const std::string helo = server.Message(0).Helo;
    if (!c.greeting.empty()) {
      EXPECT_EQ(helo, c.greeting);
    } else {
      EXPECT_EQ(helo.find("quillet.test"), std::string::npos) << helo;
      EXPECT_TRUE(helo.starts_with("[") || IsFullyQualifiedName(helo)) << helo;
    }
  }
}

// "job 2>&1 | quillet" where the job printed nothing: there is nothing to report, so nothing is
// sent, no window is shown even where one could be, and the log says so.
TEST_F(QuilletProgram, InputWithoutTextIsNothingToReport) {
  test::TLoopbackListener peer;
  WriteSettings(peer.Port());
  folder_.Write("empty", "");
  const struct {
    const char* commandLine;
    std::vector<std::string> environment;
  } cases[] = {
      {"printf '' | \"$0\"", {}},
      {"printf ' \\n\\t\\r\\n\\n' | \"$0\" --quiet", {}},
      {"\"$0\" <empty", {}},
      {"true | \"$0\"", {"QT_QPA_PLATFORM=offscreen"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.commandLine);
    ForgetEarlierRuns();
    test::TChildOptions options = options_;
    options.WorkingFolder = folder_.Path();
    for (const std::string& setting : c.environment) options.Environment.push_back(setting);
    const auto result = test::RunProgram({"/bin/sh", "-c", c.commandLine, Program()}, 30000,
                                         options);
    EXPECT_EQ(result.ExitStatus, 0) << result.Errors;
    EXPECT_EQ(result.Output, "");
    EXPECT_EQ(result.Errors, "");
    EXPECT_EQ(peer.Accept(0), -1) << "connected to the server";
    const Lines texts = LogTexts(false);
    ASSERT_EQ(texts.size(), 3u) << testing::PrintToString(texts);
    EXPECT_TRUE(texts[0].starts_with("---- Program launched ")) << texts[0];
    EXPECT_EQ(texts[1], "Nothing to send: standard input held no text.");
    EXPECT_EQ(texts[2], "---- Program closed ----");
  }
}

// A settings file that cannot be used, a Host that names no host, or a key or section the
// program does not know: the run ends at once with status 78, before any connection, with one
// line that names the file or the setting.
TEST_F(QuilletProgram, SettingsThatCannotBeUsedEndTheRunBeforeAnyConnection) {
  test::TLoopbackListener peer;
  const std::string settings = folder_.File("quillet.Ini");
  const std::string cannot = "quillet: the settings file " + settings + " cannot be used: ";
  const std::string large = "[Cfg]\r\nHost=127.0.0.1\r\nPort=" + std::to_string(peer.Port()) +
                            "\r\n; " + std::string(1024 * 1024, 'c') + "\r\n";
  const std::string notEveryOne = "quillet: nobody has the message after 1 attempt over 0 s; see ";
  // Keys it does not know stop the run before its first attempt.
  const std::string noAttempt = "quillet: nobody has the message; no attempt was made; see ";
  const struct {
    const char* name;
    std::function<void()> make;  // makes the settings file
    std::string errors;          // standard error, but for the log's name
    bool namesTheLog;            // standard error ends with the line naming the log
  } cases[] = {
      {"missing", [] {}, cannot + "it does not exist; nothing was sent\n", false},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(settings.c_str(), 0600), 0); },
       cannot + "it is a FIFO, not a regular file; nothing was sent\n", false},
      {"a folder", [&] { ASSERT_EQ(::mkdir(settings.c_str(), 0700), 0); },
       cannot + "it is a folder, not a regular file; nothing was sent\n", false},
      {"over 1 MiB", [&] { folder_.Write("quillet.Ini", large); },
       cannot + "it is " + std::to_string(large.size()) +
           " bytes long, more than 1048576; nothing was sent\n",
       false},
      {"empty Host", [&] { WriteSettings(peer.Port(), "to@test", "Test", ""); },
       "quillet: Setting Host is empty.\n" + notEveryOne, true},
      {"Host with a port", [&] { WriteSettings(peer.Port(), "to@test", "Test", "127.0.0.1:25"); },
       "quillet: Setting Host=\"127.0.0.1:25\" holds a port, a scheme or a path; give the name or "
       "address alone and the port in Port.\n" + notEveryOne,
       true},
      // A misspelt key or section would leave a default in its place, unseen.
      {"a misspelt key",
       [&] { WriteSettings(peer.Port(), "to@test", "Test", "127.0.0.1", "Hots=mx.test\r\n"); },
       "quillet: " + settings +
           ":10: unknown key \"Hots\" in section [Cfg]; did you mean Host?\n" + noAttempt,
       true},
      {"a misspelt section",
       [&] { folder_.Write("quillet.Ini", "[Config]\r\nHost=127.0.0.1\r\nTo=to@test\r\n"); },
       "quillet: " + settings + " has no section [Cfg], where the program reads its settings.\n" +
           noAttempt,
       true},
      {"an empty file", [&] { folder_.Write("quillet.Ini", ""); },
       "quillet: " + settings + " has no section [Cfg], where the program reads its settings.\n" +
           noAttempt,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(settings);
    ForgetEarlierRuns();
    c.make();
    auto run = Start({"hello"});
    ASSERT_TRUE(run->Wait(10000)) << folder_.Read("stderr");
    EXPECT_EQ(run->ExitStatus(), 78);
    const std::string errors = folder_.Read("stderr");
    const std::string log = folder_.File("quillet_" + startMonth_ + ".log");
    EXPECT_EQ(errors, c.errors + (c.namesTheLog ? log + "\n" : "")) << errors;
    EXPECT_EQ(Output(), "");
    EXPECT_EQ(peer.Accept(0), -1) << "connected to the server";
    const Lines texts = LogTexts(false);
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(texts.back(), "---- Program closed ----");
  }
}

// --quiet: nothing but what stops the program before its first attempt.
TEST_F(QuilletProgram, QuietSaysOnlyWhatStopsTheRunBeforeItsFirstAttempt) {
  test::TSmtpServerOptions serverOptions;
  serverOptions.RejectRecipients = {"nobody@test"};
  test::TSmtpTestServer server(serverOptions);
  server.Start();
  WriteSettings(server.Port(), "nobody@test");
  const auto refused = test::RunProgram({Program(), "--quiet", "hello"}, 30000, options_);
  EXPECT_EQ(refused.ExitStatus, 69);
  EXPECT_EQ(refused.Output, "");
  EXPECT_EQ(refused.Errors, "");

  std::filesystem::remove(folder_.File("quillet.Ini"));
  const auto missing = test::RunProgram({Program(), "--quiet", "hello"}, 30000, options_);
  EXPECT_EQ(missing.ExitStatus, 78);
  EXPECT_EQ(missing.Output, "");
  EXPECT_TRUE(missing.Errors.starts_with("quillet: the settings file ")) << missing.Errors;
}

// A body whose lines look like the program's own, with escape sequences in it, is one inert log
// line; the message carries it as it was.
TEST_F(QuilletProgram, ABodyWithAForgedLineAndEscapesIsOneInertLogLine) {
  test::TSmtpTestServer server;
  server.Start();
  WriteSettings(server.Port());
  const std::string body = "ok\n02:30:01  >> Sent result = OK <<\n\x1B[2J\x1B]0;owned\x07" "done\n";
  folder_.Write("body.txt", body);
  options_.WorkingFolder = folder_.Path();
  const auto result =
      test::RunProgram({"/bin/sh", "-c", "\"$0\" --verbose <body.txt", Program()}, 30000, options_);
  EXPECT_EQ(result.ExitStatus, 0) << result.Errors;
  ASSERT_TRUE(server.WaitForMessages(1));
  const test::TParsedMessage parsed = test::ParseWithPythonEmail(server.Message(0).Data);
  ASSERT_EQ(parsed.Parts.size(), 1u);
  EXPECT_EQ(parsed.Parts[0].Text, body);

  const std::string log = folder_.Read(LogFiles().at(0));
  size_t lines = 0;
  for (size_t start = 0, end; (end = log.find("\r\n", start)) != std::string::npos; start = end + 2) {
    const std::string line = log.substr(start, end - start);
    EXPECT_TRUE(std::regex_match(line, std::regex("[0-2][0-9]:[0-5][0-9]:[0-5][0-9]  [^ ].*"))) << line;
    for (const char c : line) EXPECT_FALSE(static_cast<unsigned char>(c) < 32 || c == 127) << line;
    ++lines;
  }
  const Lines texts = LogTexts(false);
  EXPECT_EQ(lines, texts.size());
  std::string lf = log;  // standard output holds the very same lines
  for (size_t cr; (cr = lf.find('\r')) != std::string::npos;) lf.erase(cr, 1);
  EXPECT_EQ(result.Output, lf);
  EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                          [](const std::string& t) { return t.starts_with(">> Sent result"); }),
            1);
  EXPECT_NE(std::find(texts.begin(), texts.end(),
                      "> Sending : ok 02:30:01  >> Sent result = OK <<  [2J ]0;owned done "),
            texts.end())
      << testing::PrintToString(texts);
}

// --settings reads another settings file, with a log of its own in the per-user state folder;
// --no-window sends without a window where one could be shown.
TEST_F(QuilletProgram, AGivenSettingsFileWithoutAWindow) {
  test::TSmtpTestServer server;
  server.Start();
  WriteSettings(server.Port(), "to@test", "from the given file");
  std::filesystem::create_directories(folder_.File("jobs"));
  std::filesystem::rename(folder_.File("quillet.Ini"), folder_.File("jobs/backup.ini"));
  options_.WorkingFolder = folder_.Path();
  options_.Environment.push_back("XDG_STATE_HOME=" + folder_.File("state"));
  options_.Environment.push_back("QT_QPA_PLATFORM=offscreen");  // a window could be shown

  auto run = Start({"--no-window", "--settings", "jobs/backup.ini", "--verbose", "hello"});
  ASSERT_TRUE(run->Wait(30000)) << folder_.Read("stderr");
  EXPECT_EQ(run->ExitStatus(), 0) << folder_.Read("stderr");
  ASSERT_TRUE(server.WaitForMessages(1));
  EXPECT_EQ(test::ParseWithPythonEmail(server.Message(0).Data).Subject, "from the given file");
  EXPECT_EQ(folder_.Read("stderr"), "");  // no word of a window
  EXPECT_EQ(LogFiles(), Lines{});         // nothing beside the program
  const std::string log = "state/quillet/backup_" + startMonth_ + ".log";
  const Lines texts = test::WithoutTimeStamps(SplitLines(folder_.Read(log)));
  ASSERT_GE(texts.size(), 2u);
  EXPECT_EQ(texts[1], "Settings file : " + folder_.File("jobs/backup.ini"));
  // Without a window: its log on standard output, as --verbose asks.
  EXPECT_EQ(Output(), [&] {
    std::string lines;
    for (const auto& line : SplitLines(folder_.Read(log))) lines += line + "\n";
    return lines.substr(0, lines.size() - 1);
  }());
}

// A To of a thousand addresses, far longer than a settings value could once be: every address
// gets the message.
TEST_F(QuilletProgram, ALongToReachesEveryRecipient) {
  test::TSmtpTestServer server;
  server.Start();
  std::string to;
  Lines recipients;
  for (int i = 0; i < 1000; ++i) {
    recipients.push_back("u" + std::to_string(i) + "@example.com");
    to += (i > 0 ? ", " : "") + recipients.back();
  }
  WriteSettings(server.Port(), to);
  const auto result = test::RunProgram({Program(), "hello"}, 60000, options_);
  EXPECT_EQ(result.ExitStatus, 0) << result.Errors;
  ASSERT_TRUE(server.WaitForMessages(1));
  EXPECT_EQ(server.Message(0).Recipients, recipients);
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

  EXPECT_EQ(folder_.Entries(), (Lines{"quillet", "quillet-oauth.so", "quillet-window.so"}));  // nothing new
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
