#include "smtp/IdSMTP.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MemorySmtpPeer.h"
#include "StringListPrinter.h"
#include "net/IdStack.h"

namespace quillet {
namespace {

using test::TMemorySmtpPeer;
using Lines = std::vector<std::string>;

Lines ToLines(const TStringList& list) { return Lines(list.begin(), list.end()); }

// A client on an in-memory SMTP server; events holds the status texts in order.
struct Session : ::testing::Test {
  TMemorySmtpPeer server;
  TIdSMTP smtp;
  Lines events;

  void SetUp() override {
    smtp.SetHeloName("client.test");
    smtp.InstallHandler(&server);
    smtp.OnStatus = [this](TIdComponent&, TIdStatus, const std::string& text) {
      events.push_back(text);
    };
  }
  void Script(const Lines& replies) {
    for (const auto& r : replies) server.AddReply(r);
  }
};

TEST(IdSMTPSettings, NewClient) {
  TIdSMTP smtp;
  EXPECT_EQ(smtp.Port(), 25);
  EXPECT_TRUE(smtp.UseEhlo());
  EXPECT_EQ(smtp.AuthenticationType(), TAuthenticationType::atNone);
  EXPECT_EQ(smtp.MailAgent(), "");
  EXPECT_EQ(smtp.HeloName(), "");
  EXPECT_EQ(smtp.Username(), "");
  EXPECT_EQ(smtp.Password(), "");
  EXPECT_EQ(smtp.OfferedAuthMechanisms().Count(), 0);
  EXPECT_FALSE(smtp.SignedIn());
}

TEST(IdSMTPSettings, LoginAndEhloSettersKeepEachOtherConsistent) {
  TIdSMTP smtp;
  smtp.SetAuthenticationType(TAuthenticationType::atLogin);
  smtp.SetUseEhlo(false);  // a login needs EHLO: it is dropped
  EXPECT_EQ(smtp.AuthenticationType(), TAuthenticationType::atNone);
  EXPECT_FALSE(smtp.UseEhlo());

  smtp.SetAuthenticationType(TAuthenticationType::atLogin);  // and turns EHLO back on
  EXPECT_TRUE(smtp.UseEhlo());

  smtp.SetUseEhlo(true);  // no effect on the login
  EXPECT_EQ(smtp.AuthenticationType(), TAuthenticationType::atLogin);
  smtp.SetAuthenticationType(TAuthenticationType::atNone);  // no effect on EHLO
  EXPECT_TRUE(smtp.UseEhlo());
}

TEST_F(Session, EhloReplyNamesTheOfferedMechanisms) {
  struct {
    const char* name;
    std::string ehloReply;
    Lines offered;
    bool login;
  } cases[] = {
      {"AUTH with a blank", "250-mx.test\r\n250 AUTH LOGIN PLAIN", {"", "LOGIN", "PLAIN"}, true},
      {"AUTH with =", "250-mx.test\r\n250-AUTH=LOGIN\r\n250 SIZE 1000", {"", "LOGIN"}, true},
      {"lower case", "250-mx.test\r\n250 auth login", {"", "LOGIN"}, true},
      {"= between names", "250 AUTH LOGIN=CRAM-MD5", {"", "LOGIN", "CRAM-MD5"}, true},
      {"two lines, each name once", "250-AUTH LOGIN\r\n250 AUTH=LOGIN PLAIN",
       {"", "LOGIN", "PLAIN"}, true},
      {"two blanks: one empty entry", "250 AUTH  LOGIN", {"", "LOGIN"}, true},
      {"no LOGIN", "250-mx.test\r\n250-AUTH PLAIN CRAM-MD5\r\n250 SIZE", {"", "PLAIN", "CRAM-MD5"},
       false},
      {"not AUTH lines", "250-AUTHENTICATE\r\n250-8BITMIME\r\n250 AUTH", {}, false},
      {"no extensions", "250 mx.test", {}, false},
  };
  for (const auto& c : cases) {
    TMemorySmtpPeer peer({"220 mx.test ESMTP", c.ehloReply});
    smtp.InstallHandler(&peer);
    smtp.OpenSession();
    EXPECT_EQ(peer.Commands(), Lines{"EHLO client.test"}) << c.name;
    EXPECT_EQ(ToLines(smtp.OfferedAuthMechanisms()), c.offered) << c.name;
    EXPECT_EQ(smtp.AuthMechanismOffered(TAuthenticationType::atLogin), c.login) << c.name;
    EXPECT_FALSE(smtp.AuthMechanismOffered(TAuthenticationType::atNone)) << c.name;
    smtp.CloseSession();
  }
}

TEST_F(Session, HeloFollowsARefusedEhloAndLeavesNoMechanisms) {
  struct {
    const char* name;
    bool useEhlo;
    std::string ehloReply;
    Lines commands;
  } cases[] = {
      {"EHLO 502", true, "502 not implemented", {"EHLO client.test", "HELO client.test"}},
      {"EHLO 421", true, "421 busy", {"EHLO client.test", "HELO client.test"}},
      {"EHLO 250 with no code after it", true, "250", {"EHLO client.test"}},
      {"no EHLO", false, "", {"HELO client.test"}},
  };
  for (const auto& c : cases) {
    // The mechanisms of an earlier session must not survive into this one.
    TMemorySmtpPeer first({"220 a", "250 AUTH LOGIN"});
    smtp.SetUseEhlo(true);
    smtp.InstallHandler(&first);
    smtp.OpenSession();
    smtp.CloseSession();
    ASSERT_TRUE(smtp.AuthMechanismOffered(TAuthenticationType::atLogin));

    TMemorySmtpPeer peer({"220 b"});
    if (c.useEhlo) peer.AddReply(c.ehloReply);
    peer.AddReply("250 hello");
    smtp.SetUseEhlo(c.useEhlo);
    smtp.InstallHandler(&peer);
    smtp.OpenSession();
    EXPECT_EQ(peer.Commands(), c.commands) << c.name;
    EXPECT_EQ(smtp.OfferedAuthMechanisms().Count(), 0) << c.name;
    EXPECT_TRUE(smtp.IsConnected()) << c.name;
    smtp.CloseSession();
  }
}

TEST_F(Session, EhloCarriesTheLocalHostNameWhenNoNameIsSet) {
  Script({"220 hi", "250 ok"});
  smtp.SetHeloName("");
  smtp.OpenSession();
  ASSERT_FALSE(smtp.LocalName().empty());
  EXPECT_EQ(server.Commands(), Lines{"EHLO " + smtp.LocalName()});
}

// A refused greeting or HELO: QUIT is written and the connection closed before the error
// reaches the caller, which gets the server's reply.
TEST_F(Session, FailedOpenClosesTheSessionFirst) {
  struct {
    const char* name;
    Lines replies;
    int32_t code;
    std::string message;
    Lines commands;
  } cases[] = {
      {"greeting 554", {"554 no service here"}, 554, "no service here\r\n", {"QUIT"}},
      {"greeting 421 in two lines", {"421-busy\r\n421 try later"}, 421, "busy\r\ntry later\r\n",
       {"QUIT"}},
      {"HELO refused", {"220 hi", "502 no", "501 bad name"}, 501, "bad name\r\n",
       {"EHLO client.test", "HELO client.test", "QUIT"}},
  };
  for (const auto& c : cases) {
    TMemorySmtpPeer peer(c.replies);
    smtp.InstallHandler(&peer);
    events.clear();
    try {
      smtp.OpenSession();
      ADD_FAILURE() << c.name;
    } catch (const EIdProtocolReplyError& e) {
      EXPECT_EQ(e.ReplyCode, c.code) << c.name;
      EXPECT_EQ(std::string(e.what()), c.message) << c.name;
      EXPECT_EQ(peer.Commands(), c.commands) << c.name;
      EXPECT_FALSE(peer.IsLinked()) << c.name;
      EXPECT_EQ(events, (Lines{"Connected.", "Disconnecting.", "Disconnected."})) << c.name;
    }
    EXPECT_FALSE(smtp.IsConnected()) << c.name;
  }
}

TEST_F(Session, ABrokenQuitDoesNotHideWhyTheOpenFailed) {
  Script({"554 go away"});
  server.FailSend(1, WSAECONNRESET);  // the QUIT line
  try {
    smtp.OpenSession();
    FAIL();
  } catch (const EIdProtocolReplyError& e) {
    EXPECT_EQ(e.ReplyCode, 554);
  }
  EXPECT_FALSE(server.IsLinked());
}

TEST_F(Session, ServerThatHangsUpDuringTheGreetingGetsNoQuit) {
  server.AddInput("220 half a gree");
  server.ClosePeer();
  EXPECT_THROW(smtp.OpenSession(), EIdConnClosedGracefully);
  EXPECT_EQ(server.Sent(), "");
  EXPECT_EQ(events, (Lines{"Connected.", "Disconnected."}));
}

TEST_F(Session, OpenWhileOpenRaisesAndLeavesTheSessionAlone) {
  Script({"220 hi", "250 ok"});
  smtp.OpenSession();
  try {
    smtp.OpenSession();
    FAIL();
  } catch (const EIdAlreadyConnected& e) {
    EXPECT_STREQ(e.what(), "Already connected.");
  }
  EXPECT_TRUE(smtp.IsConnected());
  EXPECT_EQ(server.Commands(), Lines{"EHLO client.test"});  // no QUIT
}

TEST_F(Session, SignIn) {
  struct {
    const char* name;
    TAuthenticationType type;
    std::string user, password;
    Lines replies;
    Lines commands;
    bool result;
    int32_t errorCode;  // 0: no error
  } cases[] = {
      {"login", TAuthenticationType::atLogin, "user", "secret",
       {"334 VXNlcm5hbWU6", "334 UGFzc3dvcmQ6", "235 ok"},
       {"AUTH LOGIN", "dXNlcg==", "c2VjcmV0"}, true, 0},
      {"empty name and password are empty lines", TAuthenticationType::atLogin, "", "",
       {"334 a", "334 b", "235 ok"}, {"AUTH LOGIN", "", ""}, true, 0},
      {"prompts are not looked at", TAuthenticationType::atLogin, "u", "p",
       {"334 anything", "334", "235"}, {"AUTH LOGIN", "dQ==", "cA=="}, true, 0},
      {"no login", TAuthenticationType::atNone, "user", "secret", {}, {}, false, 0},
      {"wrong password", TAuthenticationType::atLogin, "user", "bad",
       {"334 a", "334 b", "535 Authentication failed"}, {"AUTH LOGIN", "dXNlcg==", "YmFk"}, false,
       535},
      {"LOGIN refused", TAuthenticationType::atLogin, "user", "bad", {"504 no"}, {"AUTH LOGIN"},
       false, 504},
  };
  for (const auto& c : cases) {
    TMemorySmtpPeer peer({"220 hi", "250 AUTH LOGIN"});
    for (const auto& r : c.replies) peer.AddReply(r);
    smtp.SetAuthenticationType(c.type);
    smtp.SetUsername(c.user);
    smtp.SetPassword(c.password);
    smtp.InstallHandler(&peer);
    smtp.OpenSession();
    int32_t errorCode = 0;
    bool result = false;
    try {
      result = smtp.SignIn();
    } catch (const EIdProtocolReplyError& e) {
      errorCode = e.ReplyCode;
    }
    EXPECT_EQ(result, c.result) << c.name;
    EXPECT_EQ(errorCode, c.errorCode) << c.name;
    EXPECT_EQ(smtp.SignedIn(), c.errorCode == 0) << c.name;
    Lines commands(peer.Commands().begin() + 1, peer.Commands().end());
    EXPECT_EQ(commands, c.commands) << c.name;
    EXPECT_TRUE(smtp.IsConnected()) << c.name;  // a refused login leaves the session open
    smtp.CloseSession();
    EXPECT_FALSE(smtp.SignedIn()) << c.name;
  }
}

TEST_F(Session, CloseSaysQuitWithoutWaitingAndClosesOnce) {
  Script({"220 hi", "250 ok", "221 bye"});
  smtp.OpenSession();
  events.clear();
  smtp.CloseSession();
  EXPECT_EQ(server.Commands(), (Lines{"EHLO client.test", "QUIT"}));
  EXPECT_EQ(server.Unread(), "221 bye\r\n") << "the reply to QUIT is not read";
  EXPECT_FALSE(server.IsLinked());
  EXPECT_EQ(events, (Lines{"Disconnecting.", "Disconnected."}));

  events.clear();
  smtp.CloseSession();  // closed already: nothing is written or reported
  EXPECT_EQ(server.Commands().size(), 2u);
  EXPECT_EQ(events, Lines{});

  TIdSMTP never;
  never.CloseSession();
  EXPECT_FALSE(never.IsConnected());
}

TEST_F(Session, CloseIsWhatAnySessionCloseDoes) {
  Script({"220 hi", "250 ok"});
  TIdTCPClient& client = smtp;
  client.ConnectToHost();
  client.CloseConnection();
  EXPECT_EQ(server.Commands(), (Lines{"EHLO client.test", "QUIT"}));
}

TEST_F(Session, AFailedQuitIsRaisedAfterTheConnectionIsClosed) {
  Script({"220 hi", "250 AUTH LOGIN", "334 a", "334 b", "235 ok"});
  smtp.SetAuthenticationType(TAuthenticationType::atLogin);
  smtp.OpenSession();
  smtp.SignIn();
  server.FailSend(server.SendCalls() + 1, WSAECONNRESET);
  events.clear();
  try {
    smtp.CloseSession();
    FAIL();
  } catch (const EIdSocketError& e) {
    EXPECT_EQ(e.ErrorNumber, WSAECONNRESET);
  }
  EXPECT_FALSE(smtp.IsConnected());
  EXPECT_FALSE(smtp.SignedIn());
}

TEST_F(Session, ExpandListAndVerifyAddress) {
  Script({"220 hi", "250 ok", "250-<a@example.com>\r\n250 <b@example.com>",
          "251 <user@example.net>", "550 no such user"});
  smtp.OpenSession();
  TStringList results{"kept"};
  smtp.ExpandList("staff", results);
  EXPECT_EQ(ToLines(results), Lines{"kept"});
  EXPECT_EQ(smtp.VerifyAddress("user"), "<user@example.net>");
  EXPECT_THROW(smtp.VerifyAddress("nobody"), EIdProtocolReplyError);
  EXPECT_EQ(server.Commands(),
            (Lines{"EHLO client.test", "EXPN staff", "VRFY user", "VRFY nobody"}));
}

}  // namespace
}  // namespace quillet
