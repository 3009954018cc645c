// The login mechanisms over an in-memory peer: what goes on the wire for each, a token refused
// the way the large providers refuse one, and no secret over a connection anyone can read.

#include "smtp/SmtpLogin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <exception>

#include <string>
#include <vector>

#include "MemorySmtpPeer.h"
#include "coders/IdCoderMIME.h"
#include "net/IdStack.h"
#include "smtp/IdSMTP.h"

namespace quillet {
namespace {

using Lines = std::vector<std::string>;

std::string Decoded(const std::string& base64) { return TIdDecoderMIME().DecodeText(base64); }

struct Login : ::testing::Test {
  TIdSMTP smtp;
  void SetUp() override {
    smtp.SetHeloName("client.test");
    smtp.SetHost("mail.test");
    smtp.SetPort(587);
    smtp.SetAuthenticationType(TAuthenticationType::atLogin);
    smtp.SetUsername("me@test");
    smtp.SetPassword("tok-123");
  }
  // Opens a session with peer, logs in and closes; Commands are then the lines after EHLO.
  // Raises what the login raised.
  Lines SignIn(test::TMemorySmtpPeer& peer) {
    smtp.InstallHandler(&peer);
    smtp.OpenSession();
    std::exception_ptr error;
    try {
      smtp.SignIn();
    } catch (...) {
      error = std::current_exception();
    }
    smtp.CloseSession();
    smtp.InstallHandler(nullptr);
    Commands = Lines(peer.Commands().begin() + 1, peer.Commands().end());
    if (error) std::rethrow_exception(error);
    return Commands;
  }
  Lines Commands;
};

TEST(LoginSettings, TheAuthSettingNamesAMechanismInAnyCase) {
  const struct {
    const char* text;
    bool valid;
    TLoginMechanism mechanism;
  } cases[] = {
      {"", true, TLoginMechanism::lmAny},           {"login", true, TLoginMechanism::lmLogin},
      {"PLAIN", true, TLoginMechanism::lmPlain},    {"XOAuth2", true, TLoginMechanism::lmXOAuth2},
      {"oauthbearer", true, TLoginMechanism::lmOAuthBearer},
      {"cram-md5", false, TLoginMechanism::lmAny},  {" login", false, TLoginMechanism::lmAny},
  };
  for (const auto& c : cases) {
    TLoginMechanism m = TLoginMechanism::lmAny;
    EXPECT_EQ(LoginMechanismFromText(c.text, m), c.valid) << c.text;
    if (c.valid) {
      EXPECT_EQ(m, c.mechanism) << c.text;
    }
  }
}

// The exact initial response of each token mechanism (RFC 7628 section 3.1 for OAUTHBEARER).
TEST_F(Login, TheTokenMechanismsSayExactlyWhatTheServerExpects) {
  const struct {
    TLoginMechanism mechanism;
    const char* name;
    std::string response;
  } cases[] = {
      {TLoginMechanism::lmXOAuth2, "XOAUTH2", "user=me@test\x01" "auth=Bearer tok-123\x01\x01"},
      {TLoginMechanism::lmOAuthBearer, "OAUTHBEARER",
       "n,a=me@test,\x01" "host=mail.test\x01" "port=587\x01" "auth=Bearer tok-123\x01\x01"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    smtp.SetLoginMechanism(c.mechanism);
    test::TMemorySmtpPeer peer({"220 hi", "250-mx\r\n250 AUTH LOGIN PLAIN XOAUTH2 OAUTHBEARER",
                                "235 ok", "221 bye"});
    const Lines commands = SignIn(peer);
    ASSERT_EQ(commands.size(), 2u);  // the AUTH line, then QUIT
    const std::string prefix = std::string("AUTH ") + c.name + " ";
    ASSERT_EQ(commands[0].rfind(prefix, 0), 0u) << commands[0];
    EXPECT_EQ(Decoded(commands[0].substr(prefix.size())), c.response);
  }
}

// A refused token comes as a 334 challenge with the server's reason (JSON); the client answers
// as the mechanism says and gets the refusal, which names the reason.
TEST_F(Login, ARefusedTokenNamesTheServersReason) {
  const std::string json = R"({"status":"401","schemes":"bearer"})";
  const std::string challenge = "334 " + TIdEncoder::EncodeTextWith<TIdEncoderMIME>(json);
  const struct {
    TLoginMechanism mechanism;
    const char* answer;
  } cases[] = {{TLoginMechanism::lmXOAuth2, ""}, {TLoginMechanism::lmOAuthBearer, "AQ=="}};
  for (const auto& c : cases) {
    smtp.SetLoginMechanism(c.mechanism);
    test::TMemorySmtpPeer peer({"220 hi", "250-mx\r\n250 AUTH XOAUTH2 OAUTHBEARER", challenge,
                                "535 5.7.8 Username and Password not accepted", "221 bye"});
    try {
      SignIn(peer);
      ADD_FAILURE() << "logged in";
    } catch (const EIdSMTPReplyError& e) {
      EXPECT_EQ(e.Step, TSMTPStep::ssLogin);
      EXPECT_EQ(e.ReplyCode, 535);
      EXPECT_EQ(e.Message(), "The server refused the token: " + json +
                                 "\r\n5.7.8 Username and Password not accepted\r\n");
    }
    ASSERT_EQ(Commands.size(), 3u);
    EXPECT_EQ(Commands[1], c.answer);
  }
}

// RFC 4954 section 4: an AUTH line holds at most 12,288 bytes with its CR LF; a longer initial
// response goes after the server's empty 334 instead, as the whole line that follows.
TEST_F(Login, AnInitialResponseTooLongForTheAuthLineFollowsTheServers334) {
  // XOAUTH2 "user=me@test^Aauth=Bearer <token>^A^A" is 27 bytes and the token; Base64 makes
  // 3 bytes 4. "AUTH XOAUTH2 " and CR LF take 15 of the line's 12,288: 12,273 are left, which
  // hold 4 * 3068 = 12,272 bytes of Base64 for 9,204 bytes of response.
  const struct {
    const char* name;
    TLoginMechanism mechanism;
    const char* command;
    std::size_t tokenBytes;
    bool inTheLine;
  } cases[] = {
      {"XOAUTH2, just fits", TLoginMechanism::lmXOAuth2, "AUTH XOAUTH2", 9204 - 27, true},
      {"XOAUTH2, one byte more", TLoginMechanism::lmXOAuth2, "AUTH XOAUTH2", 9204 - 27 + 1, false},
      {"XOAUTH2, an 80,000-byte token", TLoginMechanism::lmXOAuth2, "AUTH XOAUTH2", 80000, false},
      // "AUTH PLAIN " leaves 12,275: still 12,272 of Base64; NUL, "me@test", NUL take 9.
      {"PLAIN, just fits", TLoginMechanism::lmPlain, "AUTH PLAIN", 9204 - 9, true},
      {"PLAIN, one byte more", TLoginMechanism::lmPlain, "AUTH PLAIN", 9204 - 9 + 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    smtp.SetLoginMechanism(c.mechanism);
    smtp.SetPassword(std::string(c.tokenBytes, 't'));
    Lines replies = {"220 hi", "250-mx\r\n250 AUTH PLAIN XOAUTH2"};
    if (!c.inTheLine) replies.push_back("334 ");
    replies.insert(replies.end(), {"235 ok", "221 bye"});
    test::TMemorySmtpPeer peer(replies);
    const Lines commands = SignIn(peer);
    ASSERT_EQ(commands.size(), c.inTheLine ? 2u : 3u);
    const std::string prefix = std::string(c.command) + " ";
    const std::string response =
        c.inTheLine ? commands[0].substr(prefix.size()) : commands[1];
    if (c.inTheLine) {
      // The longest line there can be: four more Base64 bytes would not fit.
      EXPECT_LE(commands[0].size() + 2, MaxAuthLineBytes);
      EXPECT_GT(commands[0].size() + 2 + 4, MaxAuthLineBytes);
      EXPECT_EQ(commands[0].rfind(prefix, 0), 0u);
    } else {
      EXPECT_EQ(commands[0], c.command);
    }
    const std::string decoded = Decoded(response);
    EXPECT_EQ(decoded.size(), c.tokenBytes + (c.mechanism == TLoginMechanism::lmPlain ? 9 : 27));
    EXPECT_NE(decoded.find(std::string(c.tokenBytes, 't')), std::string::npos);
  }
}

// A server that asks again (334) where the mechanism has nothing more to say: the login is
// refused for good after one answer, with the server's challenge decoded and inert.
TEST_F(Login, AServerThatAsksWithoutEndRefusesTheLoginForGood) {
  auto encoded = [](const std::string& text) {
    return "334 " + TIdEncoder::EncodeTextWith<TIdEncoderMIME>(text);
  };
  const std::string json = R"({"status":"401"})";
  const struct {
    const char* name;
    TLoginMechanism mechanism;
    Lines replies;        // after the greeting and EHLO
    std::size_t answers;  // lines the client sent after its AUTH line
    std::string message;
  } cases[] = {
      {"XOAUTH2 asked again after its answer", TLoginMechanism::lmXOAuth2,
       {encoded(json), encoded("again\x01\r\nand again")}, 1,
       "The server refused the token: " + json +
           "\r\nThe server asked again after the login's last answer: again   and again\r\n"},
      {"LOGIN asked again after the password", TLoginMechanism::lmLogin,
       {"334 VXNlcm5hbWU6", "334 UGFzc3dvcmQ6", "334 UGFzc3dvcmQ6"}, 2,
       "The server asked again after the login's last answer: Password:\r\n"},
      {"PLAIN asked again after its initial response", TLoginMechanism::lmPlain,
       {"334 not base64 \x1b[1m"}, 0,
       "The server asked again after the login's last answer: not base64  [1m\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    smtp.SetLoginMechanism(c.mechanism);
    Lines replies = {"220 hi", "250-mx\r\n250 AUTH LOGIN PLAIN XOAUTH2"};
    replies.insert(replies.end(), c.replies.begin(), c.replies.end());
    replies.insert(replies.end(), {encoded("more"), encoded("more"), "221 bye"});
    test::TMemorySmtpPeer peer(replies);
    try {
      SignIn(peer);
      ADD_FAILURE() << "logged in";
    } catch (const EIdSMTPReplyError& e) {
      EXPECT_EQ(e.Step, TSMTPStep::ssLogin);
      EXPECT_EQ(e.ReplyCode, 334);
      EXPECT_TRUE(e.ForGood());
      EXPECT_EQ(e.Message(), c.message);
    }
    // The AUTH line, its answers, then QUIT: not one answer more.
    ASSERT_EQ(Commands.size(), c.answers + 2);
    EXPECT_EQ(Commands.back(), "QUIT");
  }
}

// A refusal that may pass is no refusal for good.
TEST(LoginRefusal, OnlyA5xxReplyOrALoginWithoutEndIsForGood) {
  const EIdProtocolReplyError refusal454(454, "4.7.0 try later\r\n");
  const EIdProtocolReplyError refusal535(535, "5.7.8 no\r\n");
  EXPECT_FALSE(EIdSMTPReplyError(TSMTPStep::ssLogin, refusal454).ForGood());
  EXPECT_TRUE(EIdSMTPReplyError(TSMTPStep::ssLogin, refusal535).ForGood());
  const EIdProtocolReplyError unending(334, "");
  EXPECT_TRUE(EIdSMTPReplyError(TSMTPStep::ssLogin, unending, true).ForGood());
}

TEST_F(Login, AMechanismAskedForByNameMustBeOffered) {
  smtp.SetLoginMechanism(TLoginMechanism::lmXOAuth2);
  test::TMemorySmtpPeer peer({"220 hi", "250-mx\r\n250 AUTH LOGIN PLAIN", "221 bye"});
  try {
    SignIn(peer);
    ADD_FAILURE() << "logged in";
  } catch (const EIdLoginNotOffered& e) {
    EXPECT_EQ(e.Message(), "The server does not offer AUTH XOAUTH2.");
  }
  EXPECT_EQ(Commands, Lines{"QUIT"});
}

// Nothing secret crosses a connection without TLS to another host: only TLS, a peer that is an
// address of this host, or (for a password) Tls=off let it go.
TEST_F(Login, NoSecretInPlainTextToAnotherHost) {
  const std::string password =
      "The server offers no TLS; the password is not sent in plain text (Tls=off allows it).";
  const std::string token = "The connection has no TLS; the token is not sent in plain text.";
  const struct {
    const char* name;
    const char* peer;
    bool tls;
    TTLSMode mode;
    TLoginMechanism mechanism;
    std::string refusal;  // empty: the login goes
  } cases[] = {
      {"another host, Tls auto", "192.0.2.25", false, TTLSMode::tmAuto, TLoginMechanism::lmAny,
       password},
      {"another host, Tls off", "192.0.2.25", false, TTLSMode::tmOff, TLoginMechanism::lmAny, ""},
      {"another host, TLS", "192.0.2.25", true, TTLSMode::tmAuto, TLoginMechanism::lmLogin, ""},
      {"this host", "127.0.0.1", false, TTLSMode::tmAuto, TLoginMechanism::lmLogin, ""},
      {"this host, IPv6", "::1", false, TTLSMode::tmAuto, TLoginMechanism::lmAny, ""},
      {"a token to another host, Tls off", "2001:db8::25", false, TTLSMode::tmOff,
       TLoginMechanism::lmXOAuth2, token},
      {"a token to this host", "127.0.0.2", false, TTLSMode::tmAuto, TLoginMechanism::lmXOAuth2,
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    smtp.SetTLSMode(c.mode);
    smtp.SetLoginMechanism(c.mechanism);
    Lines replies = {"220 hi"};
    if (c.tls) replies.insert(replies.end(), {"250-mx\r\n250 STARTTLS", "220 go"});
    replies.push_back("250 AUTH LOGIN PLAIN XOAUTH2");
    if (!UsesToken(c.mechanism)) replies.insert(replies.end(), {"334 a", "334 b"});
    replies.insert(replies.end(), {"235 ok", "221 bye"});
    test::TMemorySmtpPeer peer(replies);
    peer.SetPeerAddress(c.peer);
    std::string refusal;
    try {
      SignIn(peer);
    } catch (const EIdLoginInPlainText& e) {
      refusal = e.Message();
    }
    EXPECT_EQ(refusal, c.refusal);
    const bool authSent = std::any_of(Commands.begin(), Commands.end(), [](const std::string& l) {
      return l.rfind("AUTH", 0) == 0;
    });
    EXPECT_EQ(authSent, c.refusal.empty());
    for (const std::string& line : Commands) EXPECT_EQ(line.find("tok-123"), std::string::npos);
  }
}

TEST(LoginAddresses, LoopbackIsTheConnectedAddressOfThisHost) {
  const struct {
    const char* address;
    bool loopback;
  } cases[] = {
      {"127.0.0.1", true},   {"127.255.255.254", true}, {"::1", true},
      {"[::1]", true},       {"::ffff:127.0.0.1", true}, {"128.0.0.1", false},
      {"192.0.2.25", false}, {"0.0.0.0", false},        {"::", false},
      {"::ffff:10.0.0.1", false}, {"localhost", false}, {"127.1", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsLoopbackAddress(c.address), c.loopback) << c.address;
}

}  // namespace
}  // namespace quillet
