// The send job's attempts against the real test server, scheduled on the fake clock: every
// recipient on its own, what a server refuses for now and for good, and what relays expect of
// a client.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "FakeClock.h"
#include "LogText.h"
#include "SmtpTestServer.h"
#include "LoopbackPort.h"
#include "TempFolder.h"
#include "app/MemoryForm.h"
#include "app/QuilletShell.h"
#include "net/IdSSLIOHandlerSocket.h"
#include "net/IdStack.h"

namespace quillet {
namespace {

using Lines = std::vector<std::string>;

// An unattended run of "hello" against a real server, its attempts made by the shell's ticks.
class Delivery : public ::testing::Test {
 protected:
  // extraArgs: options of smtp_server.py for this server.
  void Start(std::vector<std::string> extraArgs, const std::string& to,
             const std::string& pass = "TestPass-1") {
    test::TSmtpServerOptions options;
    options.ExtraArgs = std::move(extraArgs);
    server_ = std::make_unique<test::TSmtpTestServer>(options);
    server_->Start();
    form_ = TMemoryForm();
    folder_.Write("quillet.Ini", "[Cfg]\r\n");
    shell_ = std::make_unique<TQuilletShell>(form_, clock_, folder_.File("quillet"), "hello");
    ASSERT_TRUE(shell_->StartUp());
    shell_->State().LogToFile = false;
    const std::pair<TSetting, std::string> fields[] = {
        {TSetting::Host, "127.0.0.1"}, {TSetting::Port, std::to_string(server_->Port())},
        {TSetting::User, "tester"},    {TSetting::Pass, pass},
        {TSetting::From, "from@test"}, {TSetting::To, to}};
    for (const auto& [setting, text] : fields) form_.SetFieldText(setting, text);
  }

  // Ticks the run on, 300 ms a tick, until it has made `attempts` attempts or closed.
  void RunUntilAttempt(int attempts) {
    for (int i = 0; i < 1000 && shell_->State().AttemptCount < attempts && !form_.Closed(); ++i) {
      clock_.Advance(300);
      shell_->tmr1Timer();
    }
  }

  Lines Texts() const { return test::WithoutTimeStamps(form_.LogLines()); }
  // How many sessions the server saw.
  long Greetings() const {
    const Lines commands = server_->Commands();
    return std::count_if(commands.begin(), commands.end(), [](const std::string& c) {
      return c.rfind("EHLO ", 0) == 0 || c.rfind("HELO ", 0) == 0;
    });
  }
  // The value of a header field of a message's data.
  static std::string Header(const std::string& data, const std::string& name) {
    std::smatch match;
    const std::regex field("(?:^|\r\n)" + name + ": ([^\r]*)\r\n");
    return std::regex_search(data, match, field) ? match[1].str() : "(none)";
  }

  test::TTempFolder folder_;
  test::TFakeClock clock_;
  TMemoryForm form_;
  std::unique_ptr<TQuilletShell> shell_;
  std::unique_ptr<test::TSmtpTestServer> server_;
};

// One recipient refused for now gets the message on the next attempt, alone, as the same
// message; the others get it once.
TEST_F(Delivery, ARecipientRefusedForNowGetsTheSameMessageNextTime) {
  Start({"--rcpt-reply", "x2@test=451 4.3.0 try again later"}, "x1@test, x2@test, x3@test");
  RunUntilAttempt(1);
  EXPECT_EQ(shell_->LastResult().Outcome, TAttemptOutcome::aoTemporary);
  RunUntilAttempt(2);
  ASSERT_TRUE(server_->WaitForMessages(2)) << server_->ErrorOutput();
  const std::vector<test::TReceivedMessage> messages = server_->Messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].Recipients, (Lines{"x1@test", "x3@test"}));
  EXPECT_EQ(messages[1].Recipients, Lines{"x2@test"});
  for (const char* field : {"Message-ID", "Date", "To"})
    EXPECT_EQ(Header(messages[0].Data, field), Header(messages[1].Data, field)) << field;
  EXPECT_EQ(Header(messages[0].Data, "To"), "x1@test, x2@test, x3@test");
  EXPECT_TRUE(shell_->LastResult());
  EXPECT_EQ(shell_->ExitStatus(), 0);
  const Lines texts = Texts();
  EXPECT_NE(std::find(texts.begin(), texts.end(), "! RCPT x2@test: 451 4.3.0 try again later"),
            texts.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(), ">> Sent result = OK for 2 of 3 recipients <<"),
            texts.end());
  EXPECT_EQ(texts.back(), ">> Sent result = OK <<");
}

// A server that takes 100 recipients a transaction gets all 250 in one session.
TEST_F(Delivery, AServersRecipientLimitStartsTheNextTransactionAtOnce) {
  std::string to;
  Lines all;
  for (int i = 1; i <= 250; ++i) {
    all.push_back("u" + std::to_string(i) + "@test");
    to += (i > 1 ? ", " : "") + all.back();
  }
  Start({"--max-recipients", "100"}, to);
  RunUntilAttempt(1);
  EXPECT_TRUE(shell_->LastResult());
  ASSERT_TRUE(server_->WaitForMessages(3)) << server_->ErrorOutput();
  Lines got;
  for (const test::TReceivedMessage& m : server_->Messages())
    got.insert(got.end(), m.Recipients.begin(), m.Recipients.end());
  EXPECT_EQ(got, all);
  EXPECT_EQ(server_->MessageCount(), 3u);
  EXPECT_EQ(Greetings(), 1);
  const Lines texts = Texts();
  EXPECT_EQ(texts.back(), ">> Sent result = OK <<");
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "Status : the server takes 100 recipients per message"),
            1);
}

// A later attempt says what it did itself: the one waiting recipient refused again is no "OK for
// 2 of 3", while the run's total stays in view.
TEST_F(Delivery, ALaterAttemptSaysWhatItDidItself) {
  Start({"--rcpt-reply", "x2@test=451 4.3.0 try again later", "--rcpt-reply",
         "x2@test=451 4.3.0 try again later"},
        "x1@test, x2@test, x3@test");
  RunUntilAttempt(3);
  ASSERT_TRUE(server_->WaitForMessages(2)) << server_->ErrorOutput();
  Lines results;
  for (const std::string& text : Texts())
    if (text.starts_with(">> Sent result")) results.push_back(text);
  EXPECT_EQ(results,
            (Lines{">> Sent result = OK for 2 of 3 recipients <<",
                   ">> Sent result = Error for 1 waiting recipient; 2 of 3 recipients have the message <<",
                   ">> Sent result = OK <<"}));
}

// What no attempt can change ends the run after its attempt: a wrong password is tried once (a
// second try could lock the account), a recipient refused for good is not asked again.
TEST_F(Delivery, ARefusalForGoodEndsTheRunAfterItsAttempt) {
  const struct {
    const char* name;
    std::vector<std::string> server;
    const char* to;
    const char* pass;
    int exitStatus;
    size_t messages;
  } cases[] = {
      {"wrong password", {"--auth-required"}, "x1@test", "wrong", 77, 0},
      {"one of three refused for good", {"--reject-rcpt", "x2@test"}, "x1@test, x2@test, x3@test",
       "TestPass-1", 69, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Start(c.server, c.to, c.pass);
    RunUntilAttempt(3);
    EXPECT_EQ(shell_->State().AttemptCount, 1);
    EXPECT_TRUE(form_.Closed());
    EXPECT_EQ(shell_->ExitStatus(), c.exitStatus);
    EXPECT_EQ(Greetings(), 1);
    EXPECT_EQ(server_->MessageCount(), c.messages);
    const Lines texts = Texts();
    EXPECT_NE(std::find(texts.begin(), texts.end(),
                        "! No further attempt: the server refused this for good."),
              texts.end());
  }
}

// A name whose first two addresses never answer (black holes: their accept queues are full)
// delivers on the first attempt, long before the 30 s connect limit.
TEST_F(Delivery, AddressesThatNeverAnswerDoNotHoldTheOneThatDoes) {
  Start({}, "to@test");
  std::unique_ptr<test::TFullBacklogListener> holes[2];
  try {
    holes[0] = std::make_unique<test::TFullBacklogListener>("127.0.0.2", server_->Port());
    holes[1] = std::make_unique<test::TFullBacklogListener>("127.0.0.3", server_->Port());
  } catch (const std::runtime_error& e) {
    GTEST_SKIP() << "no black holes beside port " << server_->Port() << ": " << e.what();
  }
  TIdSSLIOHandlerSocket handler;
  handler.SetResolver([](const std::string&, std::vector<std::string>& addresses) {
    addresses = {"127.0.0.2", "127.0.0.3", "127.0.0.1"};
    return 0;
  });
  handler.OnStatus = shell_->idSMTP().OnStatus;
  shell_->idSMTP().InstallHandler(&handler);
  form_.SetFieldText(TSetting::Host, "mx.test");
  const auto start = std::chrono::steady_clock::now();
  RunUntilAttempt(1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_TRUE(shell_->LastResult()) << testing::PrintToString(Texts());
  EXPECT_EQ(server_->MessageCount(), 1u);
  const Lines texts = Texts();
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Status : Connecting to 127.0.0.3."), texts.end());
  shell_->idSMTP().InstallHandler(nullptr);
}

// A password command that does not end within its limit is ended with its whole group; the
// attempt makes no connection and fails as one that found no server.
TEST_F(Delivery, APasswordCommandPastItsLimitIsEndedAndNoConnectionMade) {
  Start({}, "to@test");
  shell_->State().PassCommand = "echo started >&2; sleep 60";
  TSendTimeouts limits;
  limits.PassCommandMs = 300;
  shell_->SendJob().SetTimeouts(limits);
  const auto start = std::chrono::steady_clock::now();
  RunUntilAttempt(1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(shell_->LastResult().Outcome, TAttemptOutcome::aoTemporary);
  const Lines texts = Texts();
  EXPECT_NE(std::find(texts.begin(), texts.end(),
                      "! PassCommand gave no answer within 300 ms: started"),
            texts.end())
      << testing::PrintToString(texts);
  EXPECT_EQ(Greetings(), 0);
}

// Relays that refuse a greeting without a fully qualified name take the client's: this host's
// fully qualified name, or the address literal of its end of the connection. The sender's name
// stays in the header; the envelope gets its bare address.
TEST_F(Delivery, WhatRealRelaysExpectOfTheGreetingAndTheSender) {
  Start({"--require-fqdn-helo"}, "to@test");
  form_.SetFieldText(TSetting::From, "Alerts <a@example.com>");
  RunUntilAttempt(1);
  EXPECT_TRUE(shell_->LastResult()) << testing::PrintToString(Texts());
  ASSERT_TRUE(server_->WaitForMessages(1)) << server_->ErrorOutput();
  const test::TReceivedMessage m = server_->Message(0);
  EXPECT_TRUE(m.Helo == "[127.0.0.1]" || IsFullyQualifiedName(m.Helo)) << m.Helo;
  EXPECT_EQ(m.MailFrom, "a@example.com");
  EXPECT_EQ(Header(m.Data, "From"), "\"Alerts\" <a@example.com>");

  // The same server refuses a bare host name, as such relays do.
  shell_->idSMTP().SetHeloName("vm");
  shell_->Button1Click();
  RunUntilAttempt(2);
  EXPECT_EQ(shell_->State().AttemptCount, 2);
  EXPECT_FALSE(shell_->LastResult());
  EXPECT_EQ(server_->MessageCount(), 1u);
}

}  // namespace
}  // namespace quillet
