#include "app/SendJob.h"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <vector>

#include "FakeClock.h"
#include "LogText.h"
#include "LoopbackPort.h"
#include "MemorySmtpPeer.h"
#include "ScopedEnvironment.h"
#include "ScriptedServer.h"
#include "TempFolder.h"
#include "TestPki.h"
#include "app/MemoryForm.h"
#include "app/QuilletShell.h"

namespace quillet {
namespace {

using test::TFakeClock;
using test::TMemorySmtpPeer;
using Lines = std::vector<std::string>;

TEST(SendJobPort, WholeNumbersThatArePortsAreUsedAndAnythingElseIs25) {
  const struct {
    const char* text;
    int32_t port;
  } cases[] = {
      {"587", 587}, {"smtp", 25}, {"", 25},         {"26 ", 25},       {"$1F", 31},
      {"0x1F", 31}, {" 2525", 2525}, {"65535", 65535},
      // Numbers that are no TCP port would be cut to 16 bits by the socket layer (-5 to 65531).
      {"-5", 25},   {"0", 25},    {"65536", 25},    {"99999999999", 25},
  };
  for (const auto& c : cases) EXPECT_EQ(PortFromText(c.text), c.port) << '"' << c.text << '"';
}

// The shell's send attempt over an in-memory SMTP server.
class SendJob : public ::testing::Test {
 protected:
  SendJob() {
    shell_.State().LogToFile = false;
    const std::pair<TSetting, const char*> fields[] = {
        {TSetting::Host, "mx.test"},     {TSetting::Port, "2525"}, {TSetting::User, "tester"},
        {TSetting::Pass, "TestPass-1"},  {TSetting::From, "from@test"},
        {TSetting::To, "to@test"},       {TSetting::Subj, "Hi"},   {TSetting::Body, "hello world"}};
    for (const auto& [setting, text] : fields) form_.SetFieldText(setting, text);
    shell_.idSMTP().SetHeloName("client.test");
    shell_.idSMTP().InstallHandler(&server_);
  }
  void Script(const Lines& replies) {
    for (const auto& r : replies) server_.AddReply(r);
  }
  // The log's texts without their time stamps.
  Lines Texts() const { return test::WithoutTimeStamps(form_.LogLines()); }

  TFakeClock clock_;
  TMemoryForm form_;
  TQuilletShell shell_{form_, clock_, "/nowhere/quillet", ""};
  TMemorySmtpPeer server_;
};

const Lines Accepting = {"220 mx.test ready", "250-mx.test\r\n250 AUTH LOGIN PLAIN",
                         "250 reset",          "334 VXNlcm5hbWU6",
                         "334 UGFzc3dvcmQ6",   "235 welcome",
                         "250 sender ok",      "250 recipient ok",
                         "354 go on",          "250 queued"};

TEST_F(SendJob, DeliversTheFieldsAndLogsTheSendingLineBeforeTheDisconnect) {
  Script(Accepting);
  form_.SetFieldText(TSetting::Body, "line one\r\nline two");
  EXPECT_TRUE(shell_.SendAttempt());
  EXPECT_EQ(server_.Commands(),
            (Lines{"EHLO client.test", "RSET", "AUTH LOGIN", "dGVzdGVy", "VGVzdFBhc3MtMQ==",
                   "MAIL FROM:<from@test>", "RCPT TO:<to@test>", "DATA", "QUIT"}));
  ASSERT_EQ(server_.Messages().size(), 1u);
  const std::string& message = server_.Messages()[0];
  EXPECT_NE(message.find("\r\nX-Mailer: agent\r\n"), std::string::npos) << message;
  EXPECT_NE(message.find("\r\nSubject: Hi\r\n"), std::string::npos) << message;
  EXPECT_NE(message.find("\r\n\r\nline one\r\nline two\r\n"), std::string::npos) << message;
  EXPECT_EQ(shell_.idSMTP().Port(), 2525);
  EXPECT_FALSE(shell_.idSMTP().IsConnected());

  // The body's second line shows as a log list line of its own, without a time stamp.
  const Lines texts = Texts();
  ASSERT_GE(texts.size(), 4u);
  EXPECT_EQ(Lines(texts.end() - 4, texts.end()),
            (Lines{"> Sending : line one", "line two", "Status : Disconnecting.",
                   "Status : Disconnected."}));
}

TEST_F(SendJob, WithoutATlsSettingAPlainServerGetsTheSameBytesAsBefore) {
  Script(Accepting);
  ASSERT_EQ(shell_.State().TlsSetting, "");  // the key is missing
  EXPECT_TRUE(shell_.SendAttempt());
  // The date is the clock's; everything else is fixed.
  const std::string sent =
      std::regex_replace(server_.Sent(), std::regex("\r\nDate: [^\r]*\r\n"), "\r\nDate: (now)\r\n");
  EXPECT_EQ(sent,
            "EHLO client.test\r\nRSET\r\nAUTH LOGIN\r\ndGVzdGVy\r\nVGVzdFBhc3MtMQ==\r\n"
            "MAIL FROM:<from@test>\r\nRCPT TO:<to@test>\r\nDATA\r\n"
            "From: from@test\r\nSubject: Hi\r\nTo: to@test\r\nDate: (now)\r\n"
            "X-Mailer: agent\r\n\r\nhello world\r\n.\r\nQUIT\r\n");
}

TEST_F(SendJob, FailureIsOneErrorLineAfterTheDisconnect) {
  const struct {
    const char* name;
    Lines replies;
    bool peerCloses;
    Lines lastTexts;
  } cases[] = {
      {"rejected recipient",
       {"220 mx", "250 mx", "250 reset", "250 ok", "550 Relaying denied"},
       false,
       {"Status : Disconnecting.", "Status : Disconnected.", "! Relaying denied"}},
      {"greeting refused", {"554 go away"}, false,
       {"Status : Disconnecting.", "Status : Disconnected.", "! go away"}},
      {"server hangs up after EHLO", {"220 mx", "250 mx"}, true,
       {"Status : Disconnected.", "! Else exception"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    form_.LogLines().clear();
    TMemorySmtpPeer server(c.replies);
    if (c.peerCloses) server.ClosePeer();
    shell_.idSMTP().InstallHandler(&server);
    EXPECT_FALSE(shell_.SendAttempt());
    const Lines texts = Texts();
    ASSERT_GE(texts.size(), c.lastTexts.size());
    EXPECT_EQ(Lines(texts.end() - static_cast<long>(c.lastTexts.size()), texts.end()), c.lastTexts);
    EXPECT_FALSE(shell_.idSMTP().IsConnected());
  }
}

TEST_F(SendJob, EachLineOfAHostileReplyIsItsOwnInertErrorLine) {
  using namespace std::string_literals;
  Script({"220 mx", "250 mx", "250 reset", "250 ok",
          "550-5.7.1 \x1B]0;owned\x07\x1B[2Jgone\r\n"
          "550-12:00:00  >> Sent result = OK <<\r\n"
          "550 cut\0here\x7F\xFF\rend"s});
  EXPECT_FALSE(shell_.SendAttempt());
  const Lines lines = form_.LogLines();
  ASSERT_GE(lines.size(), 3u);
  const Lines last(lines.end() - 3, lines.end());
  for (const auto& line : last) {
    EXPECT_TRUE(std::regex_match(line, std::regex("[0-9]{2}:[0-9]{2}:[0-9]{2}  ! .*"))) << line;
    EXPECT_EQ(line.find_first_of("\x1B\x07\x7F\r\n"s + '\0'), std::string::npos) << line;
  }
  EXPECT_EQ(test::WithoutTimeStamps(last),
            (Lines{"! 5.7.1  ]0;owned  [2Jgone", "! 12:00:00  >> Sent result = OK <<",
                   "! cut here \xFF end"}));
}

TEST_F(SendJob, EightBitBodyGoesAsUtf8QuotedPrintableAndIsLoggedAsTyped) {
  Script(Accepting);
  const std::string body = "K\xC5\xAF\xC5\x88 = h\xC5\x99\xC3\xAD" "bek";
  form_.SetFieldText(TSetting::Body, body);
  EXPECT_TRUE(shell_.SendAttempt());
  ASSERT_EQ(server_.Messages().size(), 1u);
  const std::string& message = server_.Messages()[0];
  const size_t blank = message.find("\r\n\r\n");
  ASSERT_NE(blank, std::string::npos) << message;
  const std::string headers = message.substr(0, blank + 2);
  for (const char* line :
       {"\r\nContent-Type: text/plain;\r\n\tcharset=\"UTF-8\"\r\n",
        "\r\nContent-Transfer-Encoding: quoted-printable\r\n",
        "\r\nMIME-Version: 1.0\r\nX-Mailer: agent\r\n"})
    EXPECT_NE(headers.find(line), std::string::npos) << line << " in " << headers;
  EXPECT_EQ(message.substr(blank + 4), "K=C5=AF=C5=88 =3D h=C5=99=C3=ADbek\r\n");
  EXPECT_EQ(Texts()[Texts().size() - 3], "> Sending : " + body);
}

TEST_F(SendJob, EachAttemptReadsTheFieldsAgainAndConnectsAfresh) {
  Script({"220 mx", "250 mx", "250 reset", "250 ok", "550 no such user"});
  form_.SetFieldText(TSetting::To, "a@test, b@test");
  EXPECT_FALSE(shell_.SendAttempt());
  EXPECT_EQ(server_.Commands()[3], "RCPT TO:<a@test, b@test>");  // one recipient, as written

  Script({"220 mx", "250 mx", "250 reset", "250 ok", "250 ok", "354 go", "250 queued"});
  form_.SetFieldText(TSetting::To, "b@test");
  form_.SetFieldText(TSetting::Body, "edited");
  EXPECT_TRUE(shell_.SendAttempt());
  ASSERT_EQ(server_.Messages().size(), 1u);
  EXPECT_NE(server_.Messages()[0].find("\r\n\r\nedited\r\n"), std::string::npos);
  EXPECT_EQ(Texts()[Texts().size() - 3], "> Sending : edited");
}

TEST(SendJobTls, TheSettingNamesAModeInAnyCase) {
  const struct {
    const char* text;
    bool valid;
    TTLSMode mode;
  } cases[] = {
      {"", true, TTLSMode::tmAuto},          {"auto", true, TTLSMode::tmAuto},
      {"AUTO", true, TTLSMode::tmAuto},      {"Required", true, TTLSMode::tmRequired},
      {"off", true, TTLSMode::tmOff},        {"OFF", true, TTLSMode::tmOff},
      {"on", false, TTLSMode::tmAuto},       {"implicit", false, TTLSMode::tmAuto},
      {"auto ", false, TTLSMode::tmAuto},    {"required!", false, TTLSMode::tmAuto},
  };
  for (const auto& c : cases) {
    TTLSMode mode = TTLSMode::tmImplicit;
    EXPECT_EQ(TLSModeFromText(c.text, mode), c.valid) << '"' << c.text << '"';
    if (c.valid) {
      EXPECT_EQ(mode, c.mode) << '"' << c.text << '"';
    }
  }
}

TEST_F(SendJob, AnUnknownTlsSettingFailsEveryAttemptBeforeAnythingIsSent) {
  Script(Accepting);
  shell_.State().TlsSetting = "sometimes";
  for (int attempt = 1; attempt <= 2; ++attempt) {
    form_.LogLines().clear();
    EXPECT_FALSE(shell_.SendAttempt());
    EXPECT_EQ(Texts(), Lines{"! Setting Tls=\"sometimes\" is not auto, required or off."});
  }
  EXPECT_EQ(server_.Sent(), "");
  EXPECT_EQ(server_.RepliesLeft(), Accepting.size());  // never even connected
}

TEST_F(SendJob, TheTlsSettingReachesTheClient) {
  const struct {
    const char* setting;
    Lines replies;
    Lines commands;
    bool sent;
    std::string lastText;
  } cases[] = {
      {"", {"220 mx", "250-mx\r\n250 STARTTLS", "220 go", "250 mx", "250 reset", "250 ok", "250 ok",
            "354 go", "250 queued"},
       {"EHLO client.test", "STARTTLS", "[TLS mx.test]", "EHLO client.test", "RSET",
        "MAIL FROM:<from@test>", "RCPT TO:<to@test>", "DATA", "QUIT"},
       true, "Status : Disconnected."},
      {"OFF", {"220 mx", "250-mx\r\n250 STARTTLS", "250 reset", "250 ok", "250 ok", "354 go", "250 queued"},
       {"EHLO client.test", "RSET", "MAIL FROM:<from@test>", "RCPT TO:<to@test>", "DATA", "QUIT"},
       true, "Status : Disconnected."},
      {"required", {"220 mx", "250-mx\r\n250 AUTH LOGIN"}, {"EHLO client.test", "QUIT"}, false,
       "! TLS: the server offers no STARTTLS."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    TMemorySmtpPeer server(c.replies);
    shell_.idSMTP().InstallHandler(&server);
    shell_.State().TlsSetting = c.setting;
    EXPECT_EQ(shell_.SendAttempt(), c.sent);
    EXPECT_EQ(server.Commands(), c.commands);
    EXPECT_EQ(Texts().back(), c.lastText);
  }
}

// A silent server or a connect that hangs ends the attempt after the (here shortened) limit
// with a line of its own; the scheduler's next attempt follows as after any failure.
TEST(SendJobSocket, LimitsEndTheAttemptWithTheirOwnLine) {
  test::TLoopbackListener silent;  // accepts, never answers
  test::TFullBacklogListener hanging;
  test::TScriptedServer greetsOnly;
  greetsOnly.Send("220 mx.test ESMTP\r\n").AwaitLine();  // then reads on, and never answers
  const struct {
    const char* name;
    int port;
    std::string error;
  } cases[] = {
      {"server that never answers", silent.Port(), "! Read Timeout"},
      {"server silent after the greeting", greetsOnly.Start(), "! Read Timeout"},
      {"connect that hangs", hanging.Port(), "! Connect timed out."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TFakeClock clock;
    TMemoryForm form;
    TQuilletShell shell(form, clock, "/nowhere/quillet", "hello");
    ASSERT_TRUE(shell.StartUp());
    shell.State().LogToFile = false;
    shell.SendJob().SetTimeouts({300, 300, 300});
    form.SetFieldText(TSetting::Host, "127.0.0.1");
    form.SetFieldText(TSetting::Port, std::to_string(c.port));
    for (int attempt = 1; attempt <= 2; ++attempt) {
      clock.Advance(attempt == 1 ? 1500 : 20500);  // the first attempt is due after a second
      const auto start = std::chrono::steady_clock::now();
      shell.tmr1Timer();
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
      EXPECT_EQ(shell.State().AttemptCount, attempt);
      const Lines& log = form.LogLines();
      ASSERT_GE(log.size(), 2u);
      EXPECT_EQ(log[log.size() - 2].substr(10), c.error);
      EXPECT_EQ(log.back().substr(10), ">> Sent result = Error <<");
    }
  }
  EXPECT_EQ(greetsOnly.Received().rfind("EHLO ", 0), 0u);
}

TEST(SendJobSocket, AFailedCertificateCheckIsOneTlsLine) {
  test::TTestPki pki;
  const test::TTestCert cert = pki.ServerCert("other.test");
  test::TEnvironment trust("SSL_CERT_FILE", pki.CaFile().c_str());
  test::TScriptedServer server;
  server.Send("220 mx.test ESMTP\r\n").AwaitLine();
  server.Send("250-mx.test\r\n250 STARTTLS\r\n").AwaitLine();
  server.Send("220 go ahead\r\n").StartTls(cert.CertFile, cert.KeyFile);
  TFakeClock clock;
  TMemoryForm form;
  TQuilletShell shell(form, clock, "/nowhere/quillet", "");
  shell.State().LogToFile = false;
  shell.idSMTP().SetHeloName("client.test");
  form.SetFieldText(TSetting::Host, "localhost");
  form.SetFieldText(TSetting::Port, std::to_string(server.Start()));
  EXPECT_FALSE(shell.SendAttempt());
  const Lines& log = form.LogLines();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[log.size() - 2].substr(10), "Status : Starting TLS.");
  EXPECT_EQ(log.back().substr(10), "! TLS: certificate verify failed: hostname mismatch.");
  EXPECT_TRUE(server.WaitDone());
  EXPECT_EQ(server.Received(), "EHLO client.test\r\nSTARTTLS\r\n");  // and nothing after
  EXPECT_FALSE(shell.idSMTP().IsConnected());
}

TEST(SendJobSocket, RefusedConnectionIsASocketErrorLine) {
  TFakeClock clock;
  TMemoryForm form;
  TQuilletShell shell(form, clock, "/nowhere/quillet", "");
  shell.State().LogToFile = false;
  form.SetFieldText(TSetting::Host, "127.0.0.1");
  form.SetFieldText(TSetting::Port, std::to_string(test::ClosedLoopbackPort()));
  EXPECT_FALSE(shell.SendAttempt());
  ASSERT_FALSE(form.LogLines().empty());
  EXPECT_EQ(form.LogLines().back().substr(10), "! Socket Error # 10061  Connection refused.");
}

}  // namespace
}  // namespace quillet
