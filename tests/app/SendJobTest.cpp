#include "app/SendJob.h"

#include <gtest/gtest.h>
#include <vector>

#include "FakeClock.h"
#include "LoopbackPort.h"
#include "MemorySmtpPeer.h"
#include "TempFolder.h"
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
  Lines Texts() const {
    Lines texts;
    for (const auto& line : form_.LogLines()) texts.push_back(line.size() > 10 ? line.substr(10) : line);
    return texts;
  }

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
       {"Status : Disconnecting.", "Status : Disconnected.", "! Relaying denied", ""}},
      {"greeting refused", {"554 go away"}, false,
       {"Status : Disconnecting.", "Status : Disconnected.", "! go away", ""}},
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
