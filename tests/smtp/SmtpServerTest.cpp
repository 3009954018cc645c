// The SMTP client against a real server (aiosmtpd) on 127.0.0.1.

#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <string>
#include <vector>

#include "ScopedLocale.h"
#include "SmtpTestServer.h"
#include "StringListPrinter.h"
#include "TempFolder.h"
#include "UsualMessage.h"
#include "message/IdMessage.h"
#include "smtp/IdSMTP.h"

namespace quillet {
namespace {

using test::TSmtpServerOptions;
using test::TSmtpTestServer;

// Only sets up the client and opens nothing; OpenSession connects. The port comes from the server
// because each test server takes its own free port, as the fixture test below shows.
void Connect(TIdSMTP& smtp, const TSmtpTestServer& server) {
  smtp.SetHost("127.0.0.1");
  smtp.SetPort(server.Port());
  smtp.SetHeloName("client.test");
  smtp.SetReadTimeout(10000);  // a server that stops answering fails the test, never hangs it
}

// Each case starts its own server. With no extra arguments the server offers LOGIN and PLAIN, and
// the client chooses LOGIN. With --auth-mechanism the server offers just that one.
TEST(SmtpServer, LoginWithTheMechanismTheServerOffers) {
  struct {
    const char* name;
    std::vector<std::string> mechanisms;  // empty: LOGIN and PLAIN
    std::string password;
    std::string command;  // the AUTH line as the server recorded it, secrets masked
    int32_t errorCode;
  } cases[] = {
      {"both offered: LOGIN", {}, "TestPass-1", "AUTH LOGIN", 0},
      {"only PLAIN offered: PLAIN", {"--auth-mechanism", "PLAIN"}, "TestPass-1", "AUTH PLAIN", 0},
      {"PLAIN, wrong password", {"--auth-mechanism", "PLAIN"}, "not-it", "AUTH PLAIN", 535},
      {"LOGIN, wrong password", {"--auth-mechanism", "LOGIN"}, "not-it", "AUTH LOGIN", 535},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TSmtpServerOptions options;
    options.ExtraArgs = c.mechanisms;
    TSmtpTestServer server(options);
    server.Start();
    TIdSMTP smtp;
    Connect(smtp, server);
    smtp.SetAuthenticationType(TAuthenticationType::atLogin);
    smtp.SetUsername(server.Options().User);
    smtp.SetPassword(c.password);
    smtp.OpenSession();
    // True in every case, since each server offers at least one mechanism that atLogin can use.
    EXPECT_TRUE(smtp.AuthMechanismOffered(TAuthenticationType::atLogin));
    int32_t errorCode = 0;
    // A refused login raises instead of returning false. errorCode stays 0 on success, which is
    // what the passing cases expect.
    try {
      EXPECT_TRUE(smtp.SignIn());
    } catch (const EIdProtocolReplyError& e) {
      errorCode = e.ReplyCode;
      // The exception's text is the server's last reply as the client formats it.
      EXPECT_EQ(std::string(e.what()), smtp.LastReply().ErrorMessage());
    }
    EXPECT_EQ(errorCode, c.errorCode);
    smtp.CloseSession();
    // Closing ends the connection even after a refused login.
    EXPECT_FALSE(smtp.IsConnected());
    const std::vector<std::string> commands = server.Commands();
    // The server records EHLO first, so commands[1] is the AUTH line. Only its prefix is compared,
    // because the rest is masked.
    ASSERT_GE(commands.size(), 2u);
    EXPECT_EQ(commands[1].substr(0, c.command.size()), c.command);
  }
}

// A relay that offers AUTH without needing it takes the mail of a client without a user name.
TEST(SmtpServer, AnEmptyUserNameSendsNoAuth) {
  // A default server offers AUTH (asserted below), but no user name is set on the client.
  TSmtpTestServer server;
  server.Start();
  test::TUsualMessage usual;
  TIdSMTP smtp;
  Connect(smtp, server);
  smtp.SetAuthenticationType(TAuthenticationType::atLogin);
  smtp.OpenSession();
  ASSERT_TRUE(smtp.AuthMechanismOffered(TAuthenticationType::atLogin));
  smtp.DeliverMessage(usual.Message);
  smtp.CloseSession();
  ASSERT_TRUE(server.WaitForMessages(1)) << server.ErrorOutput();
  // An empty Login means the server saw no authentication for this message.
  EXPECT_EQ(server.Message(0).Login, "");
  // No command starts with AUTH, so the offer was ignored rather than tried.
  for (const std::string& command : server.Commands()) EXPECT_NE(command.rfind("AUTH", 0), 0u) << command;
}

TEST(SmtpServer, NoLoginOfferedNoLoginMade) {
  TSmtpServerOptions options;
  // An empty user makes the server offer no AUTH at all.
  options.User = "";
  TSmtpTestServer server(options);
  server.Start();
  TIdSMTP smtp;
  Connect(smtp, server);
  smtp.SetAuthenticationType(TAuthenticationType::atLogin);
  smtp.OpenSession();
  EXPECT_FALSE(smtp.AuthMechanismOffered(TAuthenticationType::atLogin));
  // The offered list is empty, not just missing LOGIN.
  EXPECT_EQ(smtp.OfferedAuthMechanisms().Count(), 0);
  smtp.CloseSession();
}

// The program's client settings and its usual message.
struct Deliver : testing::Test {
  TSmtpTestServer server;
  test::TUsualMessage usual;
  // Binds to usual.Message. usual is declared above, so it is built before this reference takes
  // its address.
  TIdMessage& m = usual.Message;
  TIdSMTP smtp;
  std::vector<std::string> events;

  void SetUp() override {
    server.Start();
    Connect(smtp, server);
    smtp.SetAuthenticationType(TAuthenticationType::atLogin);
    smtp.SetMaxLineAction(TIdMaxLineAction::maException);
    smtp.SetMailAgent("agent");
    smtp.SetUsername(server.Options().User);
    smtp.SetPassword(server.Options().Password);
    // Records every status text in order, so tests can compare the whole sequence a session
    // produced.
    smtp.OnStatus = [this](TIdComponent&, TIdStatus, const std::string& text) { events.push_back(text); };
  }

  // One session per call: connect and log in, deliver m, then quit.
  void Send() {
    smtp.OpenSession();
    smtp.DeliverMessage(m);
    smtp.CloseSession();
  }
};

TEST_F(Deliver, TheUsualMessageArrivesByteForByte) {
  Send();
  ASSERT_TRUE(server.WaitForMessages(1)) << server.ErrorOutput();
  const test::TReceivedMessage r = server.Message(0);
  EXPECT_EQ(r.MailFrom, "sender@example.com");
  EXPECT_EQ(r.Recipients, std::vector<std::string>{"recipient@example.com"});
  EXPECT_EQ(r.Login, server.Options().User);
  EXPECT_EQ(r.Helo, "client.test");
  EXPECT_EQ(r.Data, test::UsualMessageData);
  // One "Encoding text" for a message with a plain body and no parts.
  EXPECT_EQ(events, (std::vector<std::string>{"Connecting to 127.0.0.1.", "Connected.", "Encoding text",
                                              "Disconnecting.", "Disconnected."}));
}

TEST_F(Deliver, LinesThatBeginWithADotArriveIntact) {
  // Lone "." lines would end DATA early, and leading dots would be stripped, unless the client
  // doubles them. The server must end up with the original lines.
  m.SetBody({".hidden", ".", "..", "a.b", ".", "end"});
  Send();
  ASSERT_TRUE(server.WaitForMessages(1)) << server.ErrorOutput();
  const std::string data = server.Message(0).Data;
  // Skips the header and its blank line (the 4 bytes of CR LF CR LF) and compares only the body.
  EXPECT_EQ(data.substr(data.find("\r\n\r\n") + 4), ".hidden\r\n.\r\n..\r\na.b\r\n.\r\nend\r\n");
}

TEST_F(Deliver, TextPartsAndAnAttachmentReadBackByAnotherParser) {
  std::string bytes;
  // 200,000 bytes that change from one to the next, so the attachment is binary content, not text.
  for (int i = 0; i < 200000; ++i) bytes += static_cast<char>((i * 7919 + i / 256) & 0xFF);
  bytes += std::string("\r\n.\r\n");  // an end of data inside the file must stay inside it
  test::TTempFolder folder;
  m.SetBody({});
  // "caf\xE9" puts a non-ASCII byte into the plain text part.
  m.Parts().Add<TIdText>(TStringList{"Plain text,", ".with a dot", "caf\xE9"});
  TIdText& html = m.Parts().Add<TIdText>(TStringList{"<p>HTML</p>"});
  html.SetContentType("text/html");
  m.Parts().Add<TIdAttachment>(folder.Write("data.bin", bytes));
  Send();
  ASSERT_TRUE(server.WaitForMessages(1)) << server.ErrorOutput();

  // Parsing with Python's email package checks the MIME structure with a parser other than the
  // client's own.
  const test::TParsedMessage parsed = test::ParseWithPythonEmail(server.Message(0).Data);
  EXPECT_EQ(parsed.Defects, "");
  // The mixed container, the alternative container, its two text parts, then the attachment.
  ASSERT_EQ(parsed.Parts.size(), 5u);
  EXPECT_EQ(parsed.Parts[0].ContentType, "multipart/mixed");
  EXPECT_EQ(parsed.Parts[1].ContentType, "multipart/alternative");
  EXPECT_EQ(parsed.Parts[2].ContentType, "text/plain");
  // The parser gives lines with LF; the empty line that closes a part belongs to its text.
  EXPECT_EQ(parsed.Parts[2].Payload, "Plain text,\n.with a dot\ncaf\xE9\n\n");
  EXPECT_EQ(parsed.Parts[3].ContentType, "text/html");
  EXPECT_EQ(parsed.Parts[3].Payload, "<p>HTML</p>\n\n");
  EXPECT_EQ(parsed.Parts[4].ContentType, "application/octet-stream");
  EXPECT_EQ(parsed.Parts[4].Filename, "data.bin");
  // Uses EXPECT_TRUE so a mismatch prints one short line instead of two 200,000-byte values.
  EXPECT_TRUE(parsed.Parts[4].Payload == bytes) << "the attachment's bytes differ";
  // One "Encoding text" for each text part and one "Encoding attachment", in the order the parts
  // were added.
  EXPECT_EQ(events, (std::vector<std::string>{"Connecting to 127.0.0.1.", "Connected.", "Encoding text",
                                              "Encoding text", "Encoding attachment", "Disconnecting.",
                                              "Disconnected."}));
}

TEST_F(Deliver, TwoMessagesInOneSessionWithOneLogin) {
  smtp.OpenSession();
  smtp.DeliverMessage(m);
  m.SetSubject("second");
  // The same message object is sent again with only its subject changed, in the same open session.
  smtp.DeliverMessage(m);
  smtp.CloseSession();
  ASSERT_TRUE(server.WaitForMessages(2)) << server.ErrorOutput();
  // Both messages arrive under the configured user.
  for (const auto& r : server.Messages()) EXPECT_EQ(r.Login, server.Options().User);
  EXPECT_NE(server.Message(1).Data.find("Subject: second\r\n"), std::string::npos);
}

// Every subject the settings can hold arrives as typed for another reader, in lines within the
// standard's limits.
TEST_F(Deliver, SubjectsReadBackExactlyByAnotherParser) {
  // The subjects below are UTF-8 text, so the locale is UTF-8 for the span of this scope.
  test::TScopedLocale utf8(LANG_ENGLISH, SUBLANG_DEFAULT, "UTF-8");
  const std::string w60(60, 'w');
  std::string quoted = "Report \"started";
  while (quoted.size() < 400) quoted += " and goes on, without the closing quote";
  // 2047 bytes of mixed text, the most the settings hold.
  std::string mixed = "Mixed";
  // Each piece mixes a TAB or a space, quotes, accented, CJK and emoji characters, a "=?" that
  // looks like an encoded word, and 0 to 54 'a's. Pieces are added until there are 2000 bytes.
  for (int i = 0; mixed.size() < 2000; ++i)
    mixed += std::string(i % 3 ? " " : "\t") + "Zpr\u00E1va,\"x\" \u4E2D\u6587 \U0001F40E =?q " +
             std::string(static_cast<size_t>(i % 7) * 9, 'a');
  // Pads to exactly 2047 bytes: one space, then 2047 minus the current size minus 1 'z's.
  mixed += " " + std::string(2047 - mixed.size() - 1, 'z');
  const struct {
    const char* label;
    std::string subject;
  } cases[] = {
      {"a word of 1200 characters", std::string(1200, 'x')},
      {"and beside words that are encoded anyway", "\u017E " + std::string(1200, 'x') + " \u017E"},
      {"x,y at the fold point", w60 + " abcdefghij,klmnopq y"},
      {"a TAB at the fold point", w60 + "\tabcdefghij klmnopq"},
      {"an unbalanced quote in a long subject", quoted},
      {"looks like an encoded word", "=?UTF-8?Q?abc?="},
      {"Czech", "P\u0159\u00EDli\u0161 \u017Elu\u0165ou\u010Dk\u00FD k\u016F\u0148 \u00FAp\u011Bl "
                "\u010F\u00E1belsk\u00E9 \u00F3dy"},
      {"emoji", "Deploy \U0001F680 done \u2705\U0001F389"},
      {"CJK", "\u65E5\u672C\u8A9E\u306E\u4EF6\u540D \u4E2D\u6587\u6807\u9898 \uD55C\uAD6D\uC5B4 \u9898"},
      {"2047 characters of mixed text", mixed},
  };
  ASSERT_EQ(mixed.size(), 2047u);
  smtp.OpenSession();
  for (const auto& c : cases) {
    m.SetSubject(c.subject);
    smtp.DeliverMessage(m);
  }
  smtp.CloseSession();
  ASSERT_TRUE(server.WaitForMessages(std::size(cases))) << server.ErrorOutput();
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].label);
    const std::string data = server.Message(i).Data;
    // Keeps the trailing CR LF of the last header line, so every line the loop below finds ends in
    // CR LF.
    const std::string header = data.substr(0, data.find("\r\n\r\n") + 2);
    for (size_t start = 0, end; start < header.size(); start = end + 2) {
      end = header.find("\r\n", start);
      const std::string line = header.substr(start, end - start);
      // 998 characters is the line limit of RFC 5322.
      EXPECT_LE(line.size(), 998u) << line;
      if (line.find("=?") != std::string::npos) {
        // Lines that carry encoded words must also stay within the 76 characters RFC 2047 allows.
        EXPECT_LE(line.size(), 76u) << line;
      }
    }
    const test::TParsedMessage parsed = test::ParseWithPythonEmail(data);
    EXPECT_EQ(parsed.Defects, "") << data;
    // The decoded subject must match what was set, character for character.
    EXPECT_EQ(parsed.Subject, cases[i].subject) << data;
  }
}

struct DeliverRefused : testing::Test {
  TSmtpServerOptions options;
  TIdMessage m;

  // The error the delivery raises against a server with the given options, and how many
  // messages the server took.
  std::pair<std::string, size_t> Attempt() {
    TSmtpTestServer server(options);
    server.Start();
    TIdSMTP smtp;
    Connect(smtp, server);
    smtp.SetAuthenticationType(TAuthenticationType::atLogin);
    // Credentials the default server refuses. They matter only when the server offers a login.
    smtp.SetUsername("tester");
    smtp.SetPassword("wrong");
    m.From().SetAddress("sender@example.com");
    m.Recipients().AddItem().SetAddress("nobody@example.com");
    smtp.OpenSession();
    std::string error;
    try {
      smtp.DeliverMessage(m);
    } catch (const EIdProtocolReplyError& e) {
      // what() keeps the reply's CR LF, so the expected strings end in "\r\n".
      error = std::to_string(e.ReplyCode) + " " + e.what();
    }
    // A refused delivery still leaves the session open, so CloseSession can end it with QUIT.
    EXPECT_TRUE(smtp.IsConnected());
    smtp.CloseSession();
    return {error, server.MessageCount()};
  }
};

TEST_F(DeliverRefused, TheServersReplyIsTheError) {
  options.User = "";  // no login offered, so the wrong password is never tried
  options.RejectRecipients = {"nobody@example.com"};
  options.RejectReply = "550 Relaying denied";
  // The 550 for the recipient is the error, and the server keeps no message.
  EXPECT_EQ(Attempt(), std::make_pair(std::string("550 Relaying denied\r\n"), size_t{0}));
}

TEST_F(DeliverRefused, AWrongPasswordStopsTheDelivery) {
  // The refused login ends the delivery before any mail is taken.
  EXPECT_EQ(Attempt(),
            std::make_pair(std::string("535 5.7.8 Authentication credentials invalid\r\n"), size_t{0}));
}

TEST_F(DeliverRefused, NoLoginOfferedDeliversWithoutOne) {
  // With no AUTH offered, the wrong password is never sent and the message goes through.
  options.User = "";
  const auto [error, count] = Attempt();
  EXPECT_EQ(error, "");
  EXPECT_EQ(count, 1u);
}

TEST(SmtpServer, QuickSendParsesTheAddressTexts) {
  TSmtpTestServer server;
  server.Start();
  // The recipient text has a display name and a bare address. The sender's quoted name holds a
  // comma that must not split the address.
  TIdSMTP::QuickSend("127.0.0.1", "quick", "Ann <ann@example.com>, bob@example.com",
                     "\"Sender, Name\" <sender@example.com>", "line 1\nline 2", server.Port());
  ASSERT_TRUE(server.WaitForMessages(1)) << server.ErrorOutput();
  const test::TReceivedMessage r = server.Message(0);
  EXPECT_EQ(r.MailFrom, "sender@example.com");
  EXPECT_EQ(r.Recipients, (std::vector<std::string>{"ann@example.com", "bob@example.com"}));
  EXPECT_EQ(r.Login, "");
  // The "\n" line ends of the body arrive as CR LF after the blank line that ends the header.
  EXPECT_NE(r.Data.find("\r\n\r\nline 1\r\nline 2\r\n"), std::string::npos) << r.Data;
}

TEST(SmtpServerFixture, StartsOnAFreePortAndEndsWithTheFixture) {
  pid_t pid;
  {
    // Two servers that run at once must get different ports.
    TSmtpTestServer a, b;
    a.Start();
    b.Start();
    EXPECT_NE(a.Port(), b.Port());
    pid = a.Pid();
    ASSERT_GT(pid, 0);
    // Signal 0 sends nothing and only checks that the process exists.
    EXPECT_EQ(::kill(pid, 0), 0);
  }
  // Leaving the scope ended the server, so the same check now fails with ESRCH.
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

TEST(SmtpServerFixture, AServerThatCannotStartSaysWhy) {
  TSmtpServerOptions options;
  // The server rejects this argument, so Start must throw an error that names it.
  options.ExtraArgs = {"--no-such-option"};
  TSmtpTestServer server(options);
  try {
    server.Start();
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("--no-such-option"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace quillet
