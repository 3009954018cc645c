/*
 * Tests the SMTP client against an in-memory SMTP peer that is scripted with replies and records
 * each command line, each message's data and every byte sent. The Session fixture sets the HELO
 * name, installs the peer and gathers status texts in events. Delivery adds the program's login
 * settings and the usual message, and its Send helper composes the message into bytes, calls
 * SendEnvelope and tallies the per-recipient report even when the call throws. The tests follow a
 * session through opening with greeting, EHLO or HELO and STARTTLS or implicit TLS, sign-in,
 * delivery in one or more transactions, and closing with QUIT, checking commands, replies consumed
 * and errors raised.
 */
#include "smtp/IdSMTP.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "MemorySmtpPeer.h"
#include "StringListPrinter.h"
#include "TempFolder.h"
#include "UsualMessage.h"
#include "message/IdMessage.h"
#include "net/IdStack.h"
#include "smtp/OutgoingMessage.h"

namespace quillet {
namespace {

using test::TMemorySmtpPeer;
using Lines = std::vector<std::string>;

Lines ToLines(const TStringList& list) { return Lines(list.begin(), list.end()); }

// A client on an in-memory SMTP server; events holds the status texts in order.
struct Session : ::testing::Test {
  TMemorySmtpPeer server;
  TIdSMTP smtp;
  // Status texts in the order OnStatus reports them; tests clear it right before the step they
  // check.
  Lines events;

  void SetUp() override {
    smtp.SetHeloName("client.test");
    // The fixture's server is the default handler; tests with their own peer install it over this
    // one.
    smtp.InstallHandler(&server);
    smtp.OnStatus = [this](TIdComponent&, TIdStatus, const std::string& text) {
      events.push_back(text);
    };
  }
  // Queues replies on the fixture's server in order, the first being the greeting.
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
      {"PLAIN without LOGIN", "250-mx.test\r\n250-AUTH PLAIN CRAM-MD5\r\n250 SIZE",
       {"", "PLAIN", "CRAM-MD5"}, true},
      {"neither LOGIN nor PLAIN", "250-mx.test\r\n250 AUTH CRAM-MD5 XOAUTH2", {"", "CRAM-MD5", "XOAUTH2"},
       false},
      {"not AUTH lines", "250-AUTHENTICATE\r\n250-8BITMIME\r\n250 AUTH", {}, false},
      {"no extensions", "250 mx.test", {}, false},
  };
  // Where an AUTH line exists, the offered list starts with one empty entry and holds each name
  // once, upper-cased, across lines; a blank or "=" introduces the names and "=" also separates
  // them. atLogin counts as offered when LOGIN or PLAIN is, and a bare "AUTH" or "AUTHENTICATE"
  // offers nothing.
  for (const auto& c : cases) {
    // Each case uses its own peer, whose first reply is the greeting; CloseSession at the end lets
    // the next OpenSession start afresh.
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
      {"EHLO 451", true, "451 busy", {"EHLO client.test", "HELO client.test"}},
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
    // The first session leaves LOGIN offered, so the zero count below shows the second session
    // cleared it.
    ASSERT_TRUE(smtp.AuthMechanismOffered(TAuthenticationType::atLogin));

    TMemorySmtpPeer peer({"220 b"});
    if (c.useEhlo) peer.AddReply(c.ehloReply);
    // Queued for the HELO that follows a refused EHLO, or for the HELO sent when EHLO is off.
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

// 421 means the server is closing the channel: no HELO goes after it, and the session ends as
// with a server that hung up.
TEST_F(Session, Ehlo421EndsTheSessionWithoutHelo) {
  TMemorySmtpPeer peer({"220 b", "421 closing", "250 hello"});
  smtp.InstallHandler(&peer);
  try {
    smtp.OpenSession();
    FAIL();
  } catch (const EIdProtocolReplyError& e) {
    EXPECT_EQ(e.ReplyCode, 421);
    EXPECT_EQ(e.Message(), "closing\r\n");
  }
  EXPECT_EQ(peer.Commands(), (Lines{"EHLO client.test", "QUIT"}));
  EXPECT_FALSE(smtp.IsConnected());
}

TEST_F(Session, EhloCarriesTheLocalHostNameWhenNoNameIsSet) {
  Script({"220 hi", "250 ok"});
  smtp.SetHeloName("");
  smtp.OpenSession();
  // With an empty HELO name the client greets with LocalName, which must be non-empty for EHLO to
  // name anything.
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
  // The QUIT send fails with a reset inside the close, yet the caller still gets the 554 that made
  // the open fail, and the peer ends unlinked.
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
  // The greeting never completes, so the client sends nothing, not even QUIT, and reports no
  // Disconnecting step.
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
      {"an empty user name: no login", TAuthenticationType::atLogin, "", "secret", {}, {}, false, 0},
      {"an empty password is an empty line", TAuthenticationType::atLogin, "u", "",
       {"334 a", "334 b", "235 ok"}, {"AUTH LOGIN", "dQ==", ""}, true, 0},
      {"prompts are not looked at", TAuthenticationType::atLogin, "u", "p",
       {"334 anything", "334", "235"}, {"AUTH LOGIN", "dQ==", "cA=="}, true, 0},
      {"no login", TAuthenticationType::atNone, "user", "secret", {}, {}, false, 0},
      {"wrong password", TAuthenticationType::atLogin, "user", "bad",
       {"334 a", "334 b", "535 Authentication failed"}, {"AUTH LOGIN", "dXNlcg==", "YmFk"}, false,
       535},
      {"LOGIN refused", TAuthenticationType::atLogin, "user", "bad", {"504 no"}, {"AUTH LOGIN"},
       false, 504},
  };
  // Each case opens on an EHLO that offers LOGIN; SignIn then sends AUTH LOGIN and one line for
  // each 334 prompt, without reading the prompts. An empty user name or atNone returns false and
  // sends nothing, and a refusal raises with the server's code.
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
    // SignedIn is true after any SignIn that did not raise, including those that sent nothing, and
    // false after a refusal; CloseSession clears it.
    EXPECT_EQ(smtp.SignedIn(), c.errorCode == 0) << c.name;
    // The first command is the EHLO from OpenSession, so it is skipped.
    Lines commands(peer.Commands().begin() + 1, peer.Commands().end());
    EXPECT_EQ(commands, c.commands) << c.name;
    EXPECT_TRUE(smtp.IsConnected()) << c.name;  // a refused login leaves the session open
    smtp.CloseSession();
    EXPECT_FALSE(smtp.SignedIn()) << c.name;
  }
}

TEST_F(Session, CloseSaysQuitReadsItsReplyAndClosesOnce) {
  Script({"220 hi", "250 ok", "221 bye"});
  smtp.OpenSession();
  events.clear();
  smtp.CloseSession();
  EXPECT_EQ(server.Commands(), (Lines{"EHLO client.test", "QUIT"}));
  EXPECT_EQ(server.Unread(), "") << "the reply to QUIT is read before the close";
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
  // Through a base-class reference, ConnectToHost and CloseConnection still run the SMTP greeting,
  // EHLO and QUIT.
  TIdTCPClient& client = smtp;
  client.ConnectToHost();
  client.CloseConnection();
  EXPECT_EQ(server.Commands(), (Lines{"EHLO client.test", "QUIT"}));
}

TEST_F(Session, AFailedQuitIsRaisedAfterTheConnectionIsClosed) {
  // LOGIN is offered and accepted, so the session is signed in before the close.
  Script({"220 hi", "250 AUTH LOGIN", "334 a", "334 b", "235 ok"});
  smtp.SetAuthenticationType(TAuthenticationType::atLogin);
  smtp.OpenSession();
  smtp.SignIn();
  // Fails the next send, the QUIT line, with a connection reset.
  server.FailSend(server.SendCalls() + 1, WSAECONNRESET);
  events.clear();
  try {
    smtp.CloseSession();
    FAIL();
  } catch (const EIdSocketError& e) {
    EXPECT_EQ(e.ErrorNumber, WSAECONNRESET);
  }
  // The connection is closed and the sign-in cleared although the QUIT failed, and only then does
  // the socket error reach the caller.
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
  // VerifyAddress returns the text of the accepted 251 reply, and the 550 that follows raises.
  EXPECT_EQ(smtp.VerifyAddress("user"), "<user@example.net>");
  EXPECT_THROW(smtp.VerifyAddress("nobody"), EIdProtocolReplyError);
  EXPECT_EQ(server.Commands(),
            (Lines{"EHLO client.test", "EXPN staff", "VRFY user", "VRFY nobody"}));
}

TEST(IdSMTPSettings, AssignCopiesTheSendSettings) {
  TIdSMTP source;
  source.SetAuthenticationType(TAuthenticationType::atLogin);
  source.SetHost("mail.example.com");
  source.SetMailAgent("agent");
  source.SetPassword("pw");
  source.SetPort(587);
  source.SetUsername("user");
  source.SetHeloName("source.test");
  source.SetTLSMode(TTLSMode::tmRequired);

  TIdSMTP target;
  target.SetUseEhlo(false);
  target.SetHeloName("target.test");
  // Assign takes the login type, host, agent, password, port, user and TLS mode but keeps the
  // target's HELO name; the login type goes through its setter, so EHLO is turned back on.
  target.Assign(source);
  EXPECT_EQ(target.AuthenticationType(), TAuthenticationType::atLogin);
  EXPECT_TRUE(target.UseEhlo());  // through the setter
  EXPECT_EQ(target.Host(), "mail.example.com");
  EXPECT_EQ(target.MailAgent(), "agent");
  EXPECT_EQ(target.Password(), "pw");
  EXPECT_EQ(target.Port(), 587);
  EXPECT_EQ(target.Username(), "user");
  EXPECT_EQ(target.HeloName(), "target.test");
  EXPECT_EQ(target.TLSMode(), TTLSMode::tmRequired);
}

TEST_F(Session, TLSModeAndPortDecideWhetherAndWhenTLSStarts) {
  const std::string greeting = "220 mx.test ESMTP";
  const std::string plainEhlo = "250-mx.test\r\n250 AUTH LOGIN";
  const std::string tlsOffer = "250-mx.test\r\n250 STARTTLS";  // AUTH only inside TLS
  const std::string insideEhlo = "250-mx.test\r\n250 AUTH LOGIN";
  // The error when TLS is required and the last greeting offered no STARTTLS; after a refused EHLO
  // that greeting is HELO, which offers nothing.
  const std::string notOffered = "TLS: the server offers no STARTTLS.";
  struct {
    const char* name;
    TTLSMode mode;
    int32_t port;
    Lines replies;
    Lines commands;
    std::string error;  // empty: the session opens
  } cases[] = {
      {"auto, offered", TTLSMode::tmAuto, 587, {greeting, tlsOffer, "220 go ahead", insideEhlo},
       {"EHLO client.test", "STARTTLS", "[TLS mx.test]", "EHLO client.test"}, ""},
      {"auto, not offered: plain as before", TTLSMode::tmAuto, 25, {greeting, plainEhlo},
       {"EHLO client.test"}, ""},
      {"off, offered", TTLSMode::tmOff, 587, {greeting, "250-mx.test\r\n250-STARTTLS\r\n250 AUTH LOGIN"},
       {"EHLO client.test"}, ""},
      {"required, offered", TTLSMode::tmRequired, 587, {greeting, tlsOffer, "220 go ahead", insideEhlo},
       {"EHLO client.test", "STARTTLS", "[TLS mx.test]", "EHLO client.test"}, ""},
      {"required, not offered", TTLSMode::tmRequired, 587, {greeting, plainEhlo},
       {"EHLO client.test", "QUIT"}, notOffered},
      {"required, EHLO refused", TTLSMode::tmRequired, 587, {greeting, "502 no", "250 hi"},
       {"EHLO client.test", "HELO client.test", "QUIT"}, notOffered},
      {"STARTTLS refused: no plain fallback", TTLSMode::tmAuto, 587,
       {greeting, tlsOffer, "454 TLS not available"}, {"EHLO client.test", "STARTTLS", "QUIT"},
       "TLS not available\r\n"},
      // The server speaks TLS from its first byte; an offer inside it is not taken up again.
      {"implicit", TTLSMode::tmImplicit, 2525, {greeting, "250-mx.test\r\n250-STARTTLS\r\n250 AUTH LOGIN"},
       {"[TLS mx.test]", "EHLO client.test"}, ""},
      {"port 465, auto", TTLSMode::tmAuto, 465, {greeting, insideEhlo},
       {"[TLS mx.test]", "EHLO client.test"}, ""},
      {"port 465, required", TTLSMode::tmRequired, 465, {greeting, insideEhlo},
       {"[TLS mx.test]", "EHLO client.test"}, ""},
      {"port 465, off", TTLSMode::tmOff, 465, {greeting, plainEhlo}, {"EHLO client.test"}, ""},
  };
  smtp.SetHost("mx.test");
  // The peer logs a TLS handshake as "[TLS host]" among the commands. Port 465 and tmImplicit
  // shake hands before the first EHLO unless the mode is tmOff; tmAuto and tmRequired use STARTTLS
  // when the EHLO offers it and then send EHLO again, and a refused STARTTLS ends the open with
  // the server's text instead of going on in the clear.
  for (const auto& c : cases) {
    TMemorySmtpPeer peer(c.replies);
    smtp.InstallHandler(&peer);
    smtp.SetTLSMode(c.mode);
    smtp.SetPort(c.port);
    std::string error;
    try {
      smtp.OpenSession();
    } catch (const EIdException& e) {
      error = e.what();
    }
    EXPECT_EQ(error, c.error) << c.name;
    EXPECT_EQ(peer.Commands(), c.commands) << c.name;
    // Whatever was offered, the mechanisms are those of the last EHLO.
    if (error.empty()) {
      EXPECT_TRUE(smtp.AuthMechanismOffered(TAuthenticationType::atLogin)) << c.name;
    }
    // No scripted reply is left over, so each case's list is exactly what the client read.
    EXPECT_EQ(peer.RepliesLeft(), 0u) << c.name;
    smtp.CloseSession();
  }
}

TEST_F(Session, RepliesThatCameWithTheStartTLSAnswerAreDropped) {
  // A man in the middle appends his own EHLO reply to the 220 in the clear; read after the
  // handshake it would pass for the server's.
  Script({"220 mx.test", "250-mx.test\r\n250 STARTTLS", "220 go ahead\r\n250-forged\r\n250 AUTH PLAIN",
          "250-mx.test\r\n250 AUTH LOGIN"});
  smtp.SetHost("mx.test");
  smtp.OpenSession();
  EXPECT_EQ(server.Commands(), (Lines{"EHLO client.test", "STARTTLS", "[TLS mx.test]", "EHLO client.test"}));
  // The mechanisms and LastReply come from the EHLO sent after the handshake, not from the forged
  // lines that arrived with the 220.
  EXPECT_EQ(ToLines(smtp.OfferedAuthMechanisms()), (Lines{"", "LOGIN"}));
  EXPECT_EQ(smtp.LastReply().Text()[0], "mx.test");
}

TEST_F(Session, AFailedTLSStartSendsNothingMore) {
  struct {
    const char* name;
    TTLSMode mode;
    Lines replies;
    std::string sent;  // everything the client wrote
  } cases[] = {
      {"STARTTLS", TTLSMode::tmAuto, {"220 mx.test", "250 STARTTLS", "220 go ahead"},
       "EHLO client.test\r\nSTARTTLS\r\n"},
      {"implicit", TTLSMode::tmImplicit, {"220 mx.test"}, ""},
  };
  for (const auto& c : cases) {
    TMemorySmtpPeer peer(c.replies);
    // The peer fails the handshake with this reason, and the client reports it behind "TLS: ".
    peer.FailTLS("certificate verify failed: hostname mismatch.");
    smtp.InstallHandler(&peer);
    smtp.SetTLSMode(c.mode);
    events.clear();
    try {
      smtp.OpenSession();
      ADD_FAILURE() << c.name;
    } catch (const EIdTLSError& e) {
      EXPECT_STREQ(e.what(), "TLS: certificate verify failed: hostname mismatch.") << c.name;
    }
    EXPECT_EQ(peer.Sent(), c.sent) << c.name;  // no QUIT in the clear
    EXPECT_FALSE(smtp.IsConnected()) << c.name;
    // Closed as after any failure, only without the QUIT.
    EXPECT_EQ(events, (Lines{"Connected.", "Disconnecting.", "Disconnected."})) << c.name;
  }
}

// The program's client settings and its usual message.
struct Delivery : Session {
  test::TUsualMessage usual;
  // A reference into usual, so tests change the message in place.
  TIdMessage& m = usual.Message;

  void SetUp() override {
    Session::SetUp();
    smtp.SetMailAgent("agent");
    smtp.SetAuthenticationType(TAuthenticationType::atLogin);
    smtp.SetUsername("user");
    smtp.SetPassword("secret");
  }

  // The usual message as an outgoing value to the addresses of to, sent over the open session:
  // the addresses that got it, and those refused with their codes; also when it raises.
  struct TSent {
    Lines Delivered;
    // Address and reply code for each recipient not delivered.
    std::vector<std::pair<std::string, int>> Refused;
    // The report SendEnvelope fills, kept for tests that look at it directly.
    TTransactionReport Report;
  };
  void Send(const Lines& to, TSent& sent) {
    TEnvelope envelope{"sender@example.com", {}, ""};
    for (const std::string& address : to) envelope.Recipients.push_back({address});
    TStringByteSink sink;
    // ComposeMessage writes the whole message once into memory, so every transaction reads the
    // same bytes.
    ComposeMessage(m, sink);
    TMemoryByteSource bytes(sink.Bytes());
    try {
      smtp.SendEnvelope(envelope, bytes, sent.Report);
    } catch (...) {
      // The tally runs before the exception goes on, so a test still sees what the report held
      // when the delivery failed.
      Tally(envelope, sent);
      throw;
    }
    Tally(envelope, sent);
  }
  // Maps each report entry back to its envelope address by index; any state other than rsDelivered
  // counts as refused, with its reply code.
  static void Tally(const TEnvelope& envelope, TSent& sent) {
    for (const TRecipientReport& r : sent.Report.Recipients) {
      const std::string& address = envelope.Recipients[r.Index].Address;
      if (r.State == TRecipientState::rsDelivered)
        sent.Delivered.push_back(address);
      else
        sent.Refused.emplace_back(address, r.Reply.ReplyCode);
    }
  }
};

TEST_F(Delivery, TheProgramsConversation) {
  Script({"220 mx.test ESMTP", "250-mx.test\r\n250-AUTH LOGIN PLAIN\r\n250 8BITMIME", "250 reset",
          "334 VXNlcm5hbWU6", "334 UGFzc3dvcmQ6", "235 ok", "250 sender ok", "250 recipient ok",
          "354 go ahead", "250 queued", "221 bye"});
  smtp.OpenSession();
  // The EHLO offered LOGIN and the fixture set atLogin, so DeliverMessage sends RSET, logs in,
  // then sends MAIL, RCPT and DATA.
  smtp.DeliverMessage(m);
  smtp.CloseSession();
  EXPECT_EQ(server.Commands(),
            (Lines{"EHLO client.test", "RSET", "AUTH LOGIN", "dXNlcg==", "c2VjcmV0",
                   "MAIL FROM:<sender@example.com>", "RCPT TO:<recipient@example.com>", "DATA",
                   "QUIT"}));
  EXPECT_EQ(server.Messages(), Lines{test::UsualMessageData});
  EXPECT_EQ(events, (Lines{"Connected.", "Encoding text", "Disconnecting.", "Disconnected."}));
}

// Each recipient on its own: a refusal of one keeps the message from nobody else, and a server
// that takes no more recipients in a transaction gets the rest in the next one at once.
TEST_F(Delivery, EveryRecipientOnItsOwn) {
  smtp.SetAuthenticationType(TAuthenticationType::atNone);
  const Lines to = {"a@test", "b@test", "c@test"};
  const struct {
    const char* name;
    Lines replies;  // after the greeting, EHLO and RSET
    Lines commands;  // after EHLO and RSET
    Lines delivered;
    std::vector<std::pair<std::string, int>> refused;
    int messages;
  } cases[] = {
      {"every one taken",
       {"250 ok", "250 a", "250 b", "250 c", "354 go", "250 queued"},
       {"MAIL FROM:<sender@example.com>", "RCPT TO:<a@test>", "RCPT TO:<b@test>",
        "RCPT TO:<c@test>", "DATA"},
       to, {}, 1},
      {"one refused for good, one for now",
       {"250 ok", "550 5.1.1 no such user", "250 b", "451 4.3.0 later", "354 go", "250 queued"},
       {"MAIL FROM:<sender@example.com>", "RCPT TO:<a@test>", "RCPT TO:<b@test>",
        "RCPT TO:<c@test>", "DATA"},
       {"b@test"}, {{"a@test", 550}, {"c@test", 451}}, 1},
      {"every one refused: no data",
       {"250 ok", "550 no", "550 no", "550 no"},
       {"MAIL FROM:<sender@example.com>", "RCPT TO:<a@test>", "RCPT TO:<b@test>",
        "RCPT TO:<c@test>"},
       {}, {{"a@test", 550}, {"b@test", 550}, {"c@test", 550}}, 0},
      {"452 after one: the rest in the next transaction",
       {"250 ok", "250 a", "452 4.5.3 too many", "354 go", "250 queued", "250 ok", "250 b",
        "250 c", "354 go", "250 queued"},
       {"MAIL FROM:<sender@example.com>", "RCPT TO:<a@test>", "RCPT TO:<b@test>", "DATA",
        "MAIL FROM:<sender@example.com>", "RCPT TO:<b@test>", "RCPT TO:<c@test>", "DATA"},
       to, {}, 2},
      {"552 too many recipients is the same",
       {"250 ok", "250 a", "250 b", "552 5.5.3 Too many recipients", "354 go", "250 queued",
        "250 ok", "250 c", "354 go", "250 queued"},
       {"MAIL FROM:<sender@example.com>", "RCPT TO:<a@test>", "RCPT TO:<b@test>",
        "RCPT TO:<c@test>", "DATA", "MAIL FROM:<sender@example.com>", "RCPT TO:<c@test>", "DATA"},
       to, {}, 2},
      {"452 to the first of a transaction: the rest waits",
       {"250 ok", "452 4.5.3 not now", "250 ok", "452 4.5.3 not now"},
       {"MAIL FROM:<sender@example.com>", "RCPT TO:<a@test>"},
       {}, {{"a@test", 452}, {"b@test", 452}, {"c@test", 452}}, 0},
  };
  // A 452 or 552 after at least one accepted recipient ends the transaction there: DATA goes to
  // those accepted and the next transaction starts with the refused one. A 452 to the first
  // recipient of a transaction stops the delivery, and every recipient still waiting gets that
  // reply.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The greeting, EHLO and RSET replies come first, so each case's list starts with the reply to
    // MAIL FROM.
    Lines replies = {"220 mx", "250 mx", "250 reset"};
    replies.insert(replies.end(), c.replies.begin(), c.replies.end());
    test::TMemorySmtpPeer peer(replies);
    smtp.InstallHandler(&peer);
    smtp.OpenSession();
    TSent sent;
    Send(to, sent);
    // The first two commands, EHLO and RSET, are dropped so the comparison starts at MAIL FROM.
    EXPECT_EQ(Lines(peer.Commands().begin() + 2, peer.Commands().end()), c.commands);
    EXPECT_EQ(sent.Delivered, c.delivered);
    EXPECT_EQ(sent.Refused, c.refused);
    EXPECT_EQ(peer.Messages().size(), static_cast<size_t>(c.messages));
    smtp.CloseSession();
    // The handler is removed before peer is destroyed at the end of the iteration.
    smtp.InstallHandler(nullptr);
  }
}

// What refuses the message itself, or a server that closes in the middle, ends the delivery with
// its error; what was delivered before stays in the report.
TEST_F(Delivery, AMessageRefusedOrAServerClosingEndsTheDeliveryWithItsError) {
  smtp.SetAuthenticationType(TAuthenticationType::atNone);
  const struct {
    const char* name;
    Lines replies;
    TSMTPStep step;
    int code;
    Lines delivered;
  } cases[] = {
      {"MAIL FROM refused", {"553 5.1.8 bad sender"}, TSMTPStep::ssMailFrom, 553, {}},
      {"421 to a RCPT", {"250 ok", "421 4.3.2 closing"}, TSMTPStep::ssRcptTo, 421, {}},
      {"the end of the data refused", {"250 ok", "250 a", "250 b", "354 go", "554 5.6.0 no"},
       TSMTPStep::ssEndOfData, 554, {}},
      {"the second transaction's data refused",
       {"250 ok", "250 a", "452 too many", "354 go", "250 queued", "250 ok", "250 b", "451 4.3.0 later"},
       TSMTPStep::ssData, 451, {"a@test"}},
  };
  // Each failure raises EIdSMTPReplyError with the step that was refused; in the last case a was
  // delivered in the first transaction, and the tally made before the rethrow keeps it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Lines replies = {"220 mx", "250 mx", "250 reset"};
    replies.insert(replies.end(), c.replies.begin(), c.replies.end());
    test::TMemorySmtpPeer peer(replies);
    smtp.InstallHandler(&peer);
    smtp.OpenSession();
    TSent sent;
    try {
      Send({"a@test", "b@test"}, sent);
      ADD_FAILURE() << "delivered";
    } catch (const EIdSMTPReplyError& e) {
      EXPECT_EQ(e.Step, c.step);
      EXPECT_EQ(e.ReplyCode, c.code);
    }
    EXPECT_EQ(sent.Delivered, c.delivered);
    smtp.CloseSession();
    smtp.InstallHandler(nullptr);
  }
}

// Bytes that come one at a time, as a file read in small blocks would give them.
class TTrickleSource final : public TByteSource {
 public:
  explicit TTrickleSource(std::string bytes) : Bytes_(std::move(bytes)) {}
  // Hands out one byte per call however large the buffer, and counts only the calls that returned
  // a byte; a zero capacity or the end returns 0.
  size_t Read(char* buffer, size_t capacity) override {
    if (Next_ == Bytes_.size() || capacity == 0) return 0;
    buffer[0] = Bytes_[Next_++];
    ++Reads;
    return 1;
  }
  // Restarts at the first byte, so the second transaction reads all 41 bytes again.
  void Rewind() override { Next_ = 0; }
  int Reads = 0;

 private:
  std::string Bytes_;
  size_t Next_ = 0;
};

// The dot rule is the data phase's, applied as the canonical bytes stream out, whatever the
// blocks they come in; the same bytes go again, whole, to the next transaction, and a last line
// without its line end gets one before the ".".
TEST_F(Delivery, TheDotRuleIsAppliedWhileTheBytesStreamOut) {
  smtp.SetAuthenticationType(TAuthenticationType::atNone);
  Script({"220 mx", "250 mx", "250 reset", "250 ok", "250 a", "452 4.5.3 too many", "354 go",
          "250 queued", "250 ok", "250 b", "354 go", "250 queued"});
  TTrickleSource bytes("Subject: x\r\n\r\n.one\r\ntwo\r\n..three\r\n.\r\nlast");
  // With the 452 scripted after a's RCPT, b goes in a second transaction.
  const TEnvelope envelope{"from@test", {{"a@test"}, {"b@test"}}, ""};
  smtp.OpenSession();
  TTransactionReport report;
  smtp.SendEnvelope(envelope, bytes, report);
  smtp.CloseSession();
  // Each line starting with a dot gets one more dot, and "last" gets the CRLF it lacked before the
  // closing ".\r\n".
  const std::string data = "Subject: x\r\n\r\n..one\r\ntwo\r\n...three\r\n..\r\nlast\r\n.\r\n";
  const std::string sent = server.Sent();
  // "DATA\r\n" is 6 bytes, so each message's data starts right after it.
  const size_t first = sent.find("DATA\r\n");
  ASSERT_NE(first, std::string::npos) << sent;
  EXPECT_EQ(sent.substr(first + 6, data.size()), data);
  const size_t second = sent.find("DATA\r\n", first + 6);
  ASSERT_NE(second, std::string::npos) << sent;
  EXPECT_EQ(sent.substr(second + 6, data.size()), data);
  EXPECT_EQ(bytes.Reads, 2 * 41);  // one byte a read, each transaction from the start
  EXPECT_EQ(report.Count(TRecipientState::rsDelivered), 2);
  // The report keeps 1, the number of recipients the first transaction held when the 452 came.
  EXPECT_EQ(report.RecipientLimit, 1);
  EXPECT_EQ(events, (Lines{"Connected.", "Encoding text", "Encoding text", "Disconnecting.",
                           "Disconnected."}));
}

TEST_F(Delivery, DataGoesOutInBlocksOfTheSendBufferAndWholeBeforeTheReplyToTheDot) {
  Script({"220 mx.test ESMTP", "250 mx.test", "250 reset", "250 sender ok", "250 recipient ok",
          "354 go ahead", "250 queued", "221 bye"});
  constexpr size_t block = 64;
  // A 64-byte send buffer makes the data leave in 64-byte sends.
  smtp.SetSendBufferSize(static_cast<int32_t>(block));
  Lines sends;
  // Records each send call on its own so the test can see how the data was split.
  server.OnSent = [&](test::TMemoryIOHandler&, const std::string& bytes) { sends.push_back(bytes); };
  smtp.OpenSession();
  smtp.DeliverMessage(m);  // the peer answers "." only once it has received it
  smtp.CloseSession();

  // The same conversation, byte for byte, as a send per line gives.
  EXPECT_EQ(server.Commands(), (Lines{"EHLO client.test", "RSET", "MAIL FROM:<sender@example.com>",
                                      "RCPT TO:<recipient@example.com>", "DATA", "QUIT"}));
  EXPECT_EQ(server.Messages(), Lines{test::UsualMessageData});
  // Commands go out one a send; the data and "." in full blocks and one last piece.
  const auto data = std::find(sends.begin(), sends.end(), "DATA\r\n");
  ASSERT_NE(data, sends.end());
  // Everything between DATA and the final QUIT: the data and the closing dot.
  const Lines dataSends(data + 1, sends.end() - 1);
  EXPECT_EQ(sends.back(), "QUIT\r\n");
  // The data on the wire is the message plus the 3 bytes of ".\r\n"; the number of sends is that
  // size divided by 64, rounded up, so 130 bytes would take 3 sends.
  const size_t dataSize = test::UsualMessageData.size() + 3;
  ASSERT_EQ(dataSends.size(), (dataSize + block - 1) / block);
  // Every send but the last carries exactly one full buffer.
  for (size_t i = 0; i + 1 < dataSends.size(); ++i) EXPECT_EQ(dataSends[i].size(), block) << i;
  EXPECT_TRUE(dataSends.back().ends_with("\r\n.\r\n")) << dataSends.back();
  // The buffer is closed once the dot has been sent, so QUIT went out in a send of its own.
  EXPECT_FALSE(smtp.WriteBufferOpen());
}

TEST_F(Delivery, DataCutShortByAnErrorIsNeverSentLater) {
  Script({"220 mx.test ESMTP", "250 mx.test", "250 reset", "250 sender ok", "250 recipient ok",
          "354 go ahead"});
  smtp.SetSendBufferSize(1 << 20);  // the whole message stays gathered
  smtp.OpenSession();
  // An attachment that cannot be read fails the writer halfway through the data.
  test::TTempFolder folder;
  // An attachment on a path that does not exist makes writing the message fail partway through the
  // data.
  m.Parts().Add<TIdAttachment>(folder.File("missing.bin"));
  EXPECT_ANY_THROW(smtp.DeliverMessage(m));
  // The error closes the gathering buffer and drops what it held, so no part of the message
  // reaches the server later.
  EXPECT_FALSE(smtp.WriteBufferOpen());
  EXPECT_EQ(smtp.WriteBufferSize(), 0);
  smtp.CloseSession();
  // Nothing of the message, and the QUIT on its own.
  EXPECT_TRUE(server.Sent().ends_with("\r\nDATA\r\nQUIT\r\n")) << server.Sent();
}

// The envelope of the usual message without a login.
const Lines kPlain = {"RSET", "MAIL FROM:<sender@example.com>", "RCPT TO:<recipient@example.com>", "DATA"};

// Each case opens a session on a server that answers as given (replies after the greeting)
// and delivers the usual message; commands are those after the first EHLO.
TEST_F(Delivery, ConversationEdgeCases) {
  // The replies follow the greeting. After a refused EHLO, HELO offers no mechanisms, so no login
  // is tried; PLAIN is used when LOGIN is missing, in one AUTH PLAIN line; the code of the reply
  // to RSET is not checked.
  struct {
    const char* name;
    Lines replies;
    std::function<void(TIdSMTP&, TIdMessage&)> setup;
    Lines commands;
    int32_t errorCode;  // 0: delivered
  } cases[] = {
      {"EHLO refused: HELO and no login",
       {"502 no", "250 hi", "250 reset", "250 ok", "250 ok", "354 go", "250 queued"},
       nullptr,
       {"HELO client.test", "RSET", "MAIL FROM:<sender@example.com>", "RCPT TO:<recipient@example.com>",
        "DATA"}, 0},
      {"PLAIN without LOGIN: PLAIN with an empty authorization identity",
       {"250-mx\r\n250-AUTH CRAM-MD5 PLAIN\r\n250 SIZE", "250 reset", "235 ok", "250 ok", "250 ok",
        "354 go", "250 queued"},
       nullptr,
       {"RSET", "AUTH PLAIN AHVzZXIAc2VjcmV0", "MAIL FROM:<sender@example.com>",
        "RCPT TO:<recipient@example.com>", "DATA"}, 0},
      {"PLAIN refused",
       {"250 AUTH PLAIN", "250 reset", "535 5.7.8 Authentication credentials invalid"},
       nullptr,
       {"RSET", "AUTH PLAIN AHVzZXIAc2VjcmV0"}, 535},
      {"neither LOGIN nor PLAIN: no login",
       {"250-mx\r\n250 AUTH CRAM-MD5", "250 reset", "250 ok", "250 ok", "354 go", "250 queued"},
       nullptr,
       kPlain, 0},
      {"an empty user name: no login although LOGIN is offered",
       {"250 AUTH LOGIN PLAIN", "250 reset", "250 ok", "250 ok", "354 go", "250 queued"},
       [](TIdSMTP& s, TIdMessage&) { s.SetUsername(""); },
       kPlain, 0},
      {"250-AUTH=LOGIN: login",
       {"250-mx\r\n250-AUTH=LOGIN\r\n250 SIZE 1000", "250 reset", "334 a", "334 b", "235 ok", "250 ok", "250 ok",
        "354 go", "250 queued"},
       nullptr,
       {"RSET", "AUTH LOGIN", "dXNlcg==", "c2VjcmV0", "MAIL FROM:<sender@example.com>",
        "RCPT TO:<recipient@example.com>", "DATA"}, 0},
      {"no login asked for",
       {"250 AUTH LOGIN", "250 reset", "250 ok", "250 ok", "354 go", "250 queued"},
       [](TIdSMTP& s, TIdMessage&) { s.SetAuthenticationType(TAuthenticationType::atNone); },
       kPlain, 0},
      {"RSET 500 ignored",
       {"250 mx", "500 what?", "250 ok", "250 ok", "354 go", "250 queued"},
       nullptr,
       kPlain, 0},
      {"RCPT 251 accepted",
       {"250 mx", "250 reset", "250 ok", "251 will forward", "354 go", "250 queued"},
       nullptr,
       kPlain, 0},
      {"every list in order, addresses as they are",
       {"250 mx", "250 reset", "250 ok", "250 ok", "251 ok", "250 ok", "250 ok", "354 go",
        "250 queued"},
       [](TIdSMTP&, TIdMessage& m) {
         // To, CC and BCC addresses all get RCPT commands in that order, with blanks and display
         // names kept inside the brackets.
         m.Recipients().AddItem().SetAddress(" two@x ");
         m.CCList().AddItem().SetAddress("cc@x");
         m.BccList().AddItem().SetAddress("Bcc <b@x>");
       },
       {"RSET", "MAIL FROM:<sender@example.com>", "RCPT TO:<recipient@example.com>",
        "RCPT TO:< two@x >", "RCPT TO:<cc@x>", "RCPT TO:<Bcc <b@x>>", "DATA"}, 0},
      {"no recipients: the answer to DATA decides",
       {"250 mx", "250 reset", "250 ok", "503 need RCPT"},
       [](TIdSMTP&, TIdMessage& m) { m.Recipients().Clear(); },
       {"RSET", "MAIL FROM:<sender@example.com>", "DATA"}, 503},
      {"sender refused",
       {"250 mx", "250 reset", "553 no such sender"},
       [](TIdSMTP& s, TIdMessage&) { s.SetAuthenticationType(TAuthenticationType::atNone); },
       {"RSET", "MAIL FROM:<sender@example.com>"}, 553},
      {"recipient refused",
       {"250 mx", "250 reset", "250 ok", "550 Relaying denied"},
       nullptr,
       {"RSET", "MAIL FROM:<sender@example.com>", "RCPT TO:<recipient@example.com>"}, 550},
      {"login refused",
       {"250 AUTH LOGIN", "250 reset", "334 a", "334 b", "535 Authentication failed"},
       nullptr,
       {"RSET", "AUTH LOGIN", "dXNlcg==", "c2VjcmV0"}, 535},
      {"message refused",
       {"250 mx", "250 reset", "250 ok", "250 ok", "354 go", "554 spam"},
       nullptr,
       kPlain, 554},
  };
  for (const auto& c : cases) {
    TIdMessage message;
    message.SetClock(&usual.Clock);
    message.From().SetAddress("sender@example.com");
    message.Recipients().AddItem().SetAddress("recipient@example.com");
    TMemorySmtpPeer peer({"220 mx.test"});
    for (const auto& r : c.replies) peer.AddReply(r);
    // The login settings are set again each round because earlier setups change them; the password
    // stays at the fixture's value.
    smtp.SetAuthenticationType(TAuthenticationType::atLogin);
    smtp.SetUsername("user");
    if (c.setup) c.setup(smtp, message);
    smtp.InstallHandler(&peer);
    smtp.OpenSession();
    int32_t errorCode = 0;
    try {
      smtp.DeliverMessage(message);
    } catch (const EIdProtocolReplyError& e) {
      errorCode = e.ReplyCode;
    }
    EXPECT_EQ(errorCode, c.errorCode) << c.name;
    Lines commands(peer.Commands().begin() + 1, peer.Commands().end());
    EXPECT_EQ(commands, c.commands) << c.name;
    // A message reaches the server when delivery succeeds, and also when only the final 554
    // refuses it after the data went out.
    EXPECT_EQ(peer.Messages().size(), c.errorCode == 0 || c.errorCode == 554 ? 1u : 0u) << c.name;
    EXPECT_TRUE(smtp.IsConnected()) << c.name;  // delivery never closes
    smtp.CloseSession();
  }
}

TEST_F(Delivery, TwoMessagesInOneSessionLogInOnce) {
  Script({"220 mx", "250 AUTH LOGIN", "250 reset", "334 a", "334 b", "235 ok", "250 ok", "250 ok",
          "354 go", "250 queued", "250 reset", "250 ok", "250 ok", "354 go", "250 queued"});
  smtp.OpenSession();
  smtp.DeliverMessage(m);
  EXPECT_TRUE(smtp.SignedIn());
  // The second delivery sends RSET but no AUTH, since the session is still signed in.
  smtp.DeliverMessage(m);
  EXPECT_EQ(server.Commands(),
            (Lines{"EHLO client.test", "RSET", "AUTH LOGIN", "dXNlcg==", "c2VjcmV0",
                   "MAIL FROM:<sender@example.com>", "RCPT TO:<recipient@example.com>", "DATA",
                   "RSET", "MAIL FROM:<sender@example.com>", "RCPT TO:<recipient@example.com>",
                   "DATA"}));
  EXPECT_EQ(server.Messages(), (Lines{test::UsualMessageData, test::UsualMessageData}));
}

TEST_F(Delivery, NoUsableLoginIsOneStatusLinePerSession) {
  Script({"220 mx", "250 AUTH CRAM-MD5", "250 reset", "250 ok", "250 ok", "354 go", "250 queued",
          "250 reset", "250 ok", "250 ok", "354 go", "250 queued"});
  smtp.OpenSession();
  events.clear();
  smtp.DeliverMessage(m);
  smtp.DeliverMessage(m);
  // The status that no usable login exists is reported once for the session, at the first
  // delivery, and not again at the second.
  EXPECT_EQ(std::count(events.begin(), events.end(), NoUsableLoginText), 1) << ::testing::PrintToString(events);
  EXPECT_EQ(events.front(), NoUsableLoginText);
  EXPECT_EQ(server.Messages().size(), 2u);
}

TEST_F(Delivery, MailerLineFollowsMailAgent) {
  struct {
    const char* name;
    std::string mailAgent;
    Lines extraHeaders;
    Lines expected;  // the ExtraHeaders after delivery, the lines written last in the header
  } cases[] = {
      {"set", "agent", {}, {"X-Mailer: agent"}},
      {"replaced in its place", "agent", {"X-Mailer: old", "X-Other: 1"},
       {"X-Mailer: agent", "X-Other: 1"}},
      {"empty removes it", "", {"X-Other: 1", "X-Mailer: old"}, {"X-Other: 1"}},
      {"empty and none: none", "", {}, {}},
  };
  // An X-Mailer line in ExtraHeaders is replaced where it stands, added when missing, and removed
  // when the agent is empty; the change stays in the message after delivery.
  for (const auto& c : cases) {
    TMemorySmtpPeer peer({"220 mx", "250 mx", "250 reset", "250 ok", "250 ok", "354 go", "250 queued"});
    smtp.InstallHandler(&peer);
    smtp.SetMailAgent(c.mailAgent);
    // ExtraHeaders belongs to the shared message, so it is cleared and refilled for each case.
    m.ExtraHeaders().Clear();
    for (const auto& h : c.extraHeaders) m.ExtraHeaders().Add(h);
    smtp.OpenSession();
    smtp.DeliverMessage(m);
    smtp.CloseSession();
    EXPECT_EQ(ToLines(m.ExtraHeaders()), c.expected) << c.name;
    std::string tail;
    for (const auto& h : c.expected) tail += h + "\r\n";
    ASSERT_EQ(peer.Messages().size(), 1u) << c.name;
    const std::string& data = peer.Messages()[0];
    // The extra headers must sit right after the Message-ID line and right before the blank line
    // that ends the header.
    EXPECT_NE(data.find("+0100\r\nMessage-ID: " + std::string(test::UsualMessageId) + "\r\n" + tail +
                        "\r\nany text\r\n"),
              std::string::npos)
        << c.name << ": " << data;
  }
}

}  // namespace
}  // namespace quillet
