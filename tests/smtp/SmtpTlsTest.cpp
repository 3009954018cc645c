// The SMTP client with TLS against a real server (aiosmtpd) on 127.0.0.1, with a test
// authority and server certificates made for each test; and the plain conversation that a
// server without TLS still gets.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "LocalhostAddresses.h"
#include "LoopbackPort.h"
#include "ScriptedServer.h"
#include "SmtpTestServer.h"
#include "TestPki.h"
#include "UsualMessage.h"
#include "coders/IdCoderMIME.h"
#include "message/IdMessage.h"
#include "smtp/IdSMTP.h"

namespace quillet {
namespace {

using Lines = std::vector<std::string>;
using test::TSmtpServerOptions;
using test::TSmtpTestServer;
using testing::ElementsAre;
using testing::StartsWith;

// The program's client, a server with a certificate for localhost, the test authority as the
// trust anchor.
struct Tls : testing::Test {
  test::TTestPki pki;
  test::TTestCert cert = pki.ServerCert("localhost");
  test::TUsualMessage usual;
  TIdSMTP smtp;
  Lines events;

  void SetUp() override {
    smtp.SetTLSContext(std::make_shared<TIdTLSContext>(TIdTLSOptions{pki.CaFile(), ""}));
    smtp.SetHost("localhost");  // the name the certificate must carry
    smtp.SetHeloName("client.test");
    smtp.SetReadTimeout(10000);  // a server that stops answering fails the test, never hangs it
    smtp.SetAuthenticationType(TAuthenticationType::atLogin);
    smtp.SetMailAgent("agent");
    smtp.SetUsername("tester");
    smtp.SetPassword("TestPass-1");
    smtp.OnStatus = [this](TIdComponent&, TIdStatus, const std::string& text) {
      events.push_back(text);
    };
  }
  TSmtpServerOptions WithCertificate(const test::TTestCert& c, const char* mode) {
    TSmtpServerOptions options;
    options.ExtraArgs = {"--tls-cert", c.CertFile, "--tls-key", c.KeyFile, mode};
    return options;
  }
  void Send(const TSmtpTestServer& server) {
    smtp.SetPort(server.Port());
    smtp.OpenSession();
    try {
      smtp.DeliverMessage(usual.Message);
    } catch (...) {
      smtp.CloseSession();
      throw;
    }
    smtp.CloseSession();
  }
  // What the server read once it has taken the message. The client does not wait for the
  // answer to QUIT, and its close notice follows at once: the server may close before it
  // gets to the QUIT line.
  static Lines CommandsBeforeQuit(const TSmtpTestServer& server) {
    Lines commands = server.Commands();
    if (!commands.empty() && commands.back() == "QUIT") commands.pop_back();
    return commands;
  }
  // The status lines with the agreed version and cipher in place.
  Lines ExpectedEvents() const {
    const auto established = std::find_if(events.begin(), events.end(), [](const std::string& e) {
      return e.rfind("TLS established: ", 0) == 0;
    });
    // localhost is the resolver's: where it gives ::1 first, that connect is refused first.
    Lines expected{"Resolving hostname localhost."};
    for (const std::string& address : test::LocalhostAddressesTried())
      expected.push_back("Connecting to " + address + ".");
    expected.insert(expected.end(),
                    {"Connected.", "Starting TLS.",
                     established == events.end() ? "(no TLS established)" : *established,
                     "Encoding text", "Disconnecting.", "Disconnected."});
    return expected;
  }
};

TEST_F(Tls, StartTlsThenLoginAndMailInsideIt) {
  TSmtpTestServer server(WithCertificate(cert, "--require-starttls"));
  server.Start();
  Send(server);
  ASSERT_TRUE(server.WaitForMessages(1)) << server.ErrorOutput();
  const test::TReceivedMessage r = server.Message(0);
  EXPECT_EQ(r.Login, "tester");
  EXPECT_EQ(r.Data, test::UsualMessageData);
  EXPECT_EQ(events, ExpectedEvents());
  EXPECT_THAT(events[4], testing::MatchesRegex("TLS established: TLSv1\\.[23], [A-Z0-9_-]+\\."));
  // The server offers AUTH only inside TLS: the second EHLO is what made the login possible.
  EXPECT_THAT(CommandsBeforeQuit(server),
              ElementsAre("EHLO client.test", "STARTTLS", "EHLO client.test", "RSET",
                          StartsWith("AUTH LOGIN"), StartsWith("MAIL FROM:"), StartsWith("RCPT TO:"),
                          "DATA"));
}

// The trust store is loaded once, on the first handshake, and never for a session without TLS.
TEST_F(Tls, TheContextIsMadeOnTheFirstHandshakeOnly) {
  auto context = std::make_shared<TIdTLSContext>(TIdTLSOptions{pki.CaFile(), ""});
  smtp.SetTLSContext(context);
  TSmtpTestServer plain;
  plain.Start();
  Send(plain);
  EXPECT_FALSE(context->Made());
  TSmtpTestServer server(WithCertificate(cert, "--require-starttls"));
  server.Start();
  Send(server);
  ASSERT_TRUE(context->Made());
  ssl_ctx_st* const made = context->Context();
  Send(server);  // a second session of the run: the same context
  EXPECT_EQ(context->Context(), made);
  EXPECT_TRUE(server.WaitForMessages(2)) << server.ErrorOutput();
}

TEST_F(Tls, TheSameServerRefusesAClientWithoutTls) {
  TSmtpTestServer server(WithCertificate(cert, "--require-starttls"));
  server.Start();
  smtp.SetTLSMode(TTLSMode::tmOff);
  try {
    Send(server);
    FAIL();
  } catch (const EIdProtocolReplyError& e) {
    EXPECT_EQ(e.ReplyCode, 530);
  }
  EXPECT_EQ(server.MessageCount(), 0u);
}

TEST_F(Tls, ImplicitTlsFromTheFirstByte) {
  TSmtpTestServer server(WithCertificate(cert, "--implicit-tls"));
  server.Start();
  smtp.SetTLSMode(TTLSMode::tmImplicit);  // the port is not 465
  Send(server);
  ASSERT_TRUE(server.WaitForMessages(1)) << server.ErrorOutput();
  EXPECT_EQ(server.Message(0).Login, "tester");
  EXPECT_EQ(server.Message(0).Data, test::UsualMessageData);
  EXPECT_EQ(events, ExpectedEvents());
  EXPECT_THAT(CommandsBeforeQuit(server),
              ElementsAre("EHLO client.test", "RSET", StartsWith("AUTH LOGIN"),
                          StartsWith("MAIL FROM:"), StartsWith("RCPT TO:"), "DATA"));
}

TEST_F(Tls, RequiredAgainstAServerWithoutTlsSendsNoLoginAndNoMail) {
  TSmtpTestServer server;  // offers AUTH LOGIN in the clear, no STARTTLS
  server.Start();
  smtp.SetTLSMode(TTLSMode::tmRequired);
  try {
    Send(server);
    FAIL();
  } catch (const EIdTLSNotOffered& e) {
    EXPECT_STREQ(e.what(), "TLS: the server offers no STARTTLS.");
  }
  ASSERT_TRUE(server.WaitForCommand("QUIT"));
  EXPECT_EQ(server.Commands(), (Lines{"EHLO client.test", "QUIT"}));
  EXPECT_EQ(server.MessageCount(), 0u);
}

TEST_F(Tls, CertificatesThatDoNotCheckOutEndTheSession) {
  test::TTestPki stranger;
  struct {
    const char* name;
    test::TTestCert cert;
    const char* mode;
    std::string error;
    Lines commands;  // what the server read
  } cases[] = {
      {"another name, STARTTLS", pki.ServerCert("other.test"), "--require-starttls",
       "TLS: certificate verify failed: hostname mismatch.", {"EHLO client.test", "STARTTLS"}},
      {"unknown authority, STARTTLS", stranger.ServerCert("localhost"), "--require-starttls",
       "TLS: certificate verify failed: unable to get local issuer certificate.",
       {"EHLO client.test", "STARTTLS"}},
      {"another name, implicit", pki.ServerCert("other.test"), "--implicit-tls",
       "TLS: certificate verify failed: hostname mismatch.", {}},
  };
  for (const auto& c : cases) {
    TSmtpTestServer server(WithCertificate(c.cert, c.mode));
    server.Start();
    smtp.SetTLSMode(c.mode == std::string("--implicit-tls") ? TTLSMode::tmImplicit : TTLSMode::tmAuto);
    try {
      Send(server);
      ADD_FAILURE() << c.name;
    } catch (const EIdTLSError& e) {
      EXPECT_EQ(e.what(), c.error) << c.name;
    }
    EXPECT_FALSE(smtp.IsConnected()) << c.name;
    EXPECT_EQ(server.Commands(), c.commands) << c.name;
    EXPECT_EQ(server.MessageCount(), 0u) << c.name;
  }
}

// With TLS on auto and a server that offers none, the client says exactly what it said
// before TLS existed.
TEST(SmtpPlainConversation, AutoWithoutAnOfferIsTheSameConversationByteForByte) {
  test::TUsualMessage usual;
  const std::string user = TIdEncoder::EncodeTextWith<TIdEncoderMIME>("tester");
  const std::string password = TIdEncoder::EncodeTextWith<TIdEncoderMIME>("TestPass-1");
  const std::string expected = "EHLO client.test\r\nRSET\r\nAUTH LOGIN\r\n" + user + "\r\n" +
                               password + "\r\nMAIL FROM:<sender@example.com>\r\n"
                               "RCPT TO:<recipient@example.com>\r\nDATA\r\n" +
                               test::UsualMessageData + ".\r\nQUIT\r\n";
  test::TScriptedServer server;
  server.Send("220 mx.test ESMTP\r\n").AwaitLine();
  server.Send("250-mx.test\r\n250-8BITMIME\r\n250 AUTH LOGIN PLAIN\r\n").AwaitLine();
  for (const char* reply : {"250 reset", "334 VXNlcm5hbWU6", "334 UGFzc3dvcmQ6", "235 welcome",
                            "250 sender ok", "250 recipient ok", "354 go ahead"})
    server.Send(std::string(reply) + "\r\n").AwaitLine();
  const auto dataLines = std::count(test::UsualMessageData.begin(), test::UsualMessageData.end(), '\n');
  for (int i = 1; i < dataLines + 1; ++i) server.AwaitLine();  // the rest of the data and "."
  server.Send("250 queued\r\n").AwaitLine().Close();

  TIdSMTP smtp;
  ASSERT_EQ(smtp.TLSMode(), TTLSMode::tmAuto);
  smtp.SetHost("127.0.0.1");
  smtp.SetPort(server.Start());
  smtp.SetHeloName("client.test");
  smtp.SetReadTimeout(10000);
  smtp.SetAuthenticationType(TAuthenticationType::atLogin);
  smtp.SetMailAgent("agent");
  smtp.SetUsername("tester");
  smtp.SetPassword("TestPass-1");
  smtp.OpenSession();
  smtp.DeliverMessage(usual.Message);
  smtp.CloseSession();
  EXPECT_TRUE(server.WaitDone());
  EXPECT_EQ(server.Error(), "");
  EXPECT_EQ(server.Received(), expected);
}

}  // namespace
}  // namespace quillet
