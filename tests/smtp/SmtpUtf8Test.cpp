/*
 * Checks the client's SMTPUTF8 handling (RFC 6531): which addresses need the extension, how MAIL
 * FROM carries its parameter, and how a session behaves against an in-memory server that offers
 * the extension or does not. The session tests script the server's replies in order, install the
 * server as the handler, open the session and send, then compare the commands the server recorded.
 * A sender whose local part is outside ASCII drives every session case. A server without the
 * extension must receive no command beyond its greeting.
 */
#include "smtp/SmtpUtf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MemorySmtpPeer.h"
#include "UsualMessage.h"
#include "message/IdMessage.h"
#include "platform/ByteSource.h"
#include "smtp/IdSMTP.h"
#include "smtp/OutgoingMessage.h"

namespace quillet {
namespace {

using Lines = std::vector<std::string>;

const std::string kJorg = "j\xC3\xB6rg@example.com";  // a local part outside ASCII

TEST(SmtpUtf8, OnlyAnAddressOutsideAsciiNeedsIt) {
  EXPECT_FALSE(AddressNeedsSMTPUTF8("a@xn--bcher-kva.example"));
  // An empty address, as a null sender would be, needs no extension on its own.
  EXPECT_FALSE(AddressNeedsSMTPUTF8(""));
  EXPECT_TRUE(AddressNeedsSMTPUTF8(kJorg));
}

// The envelope and every address of the header count: a retry that goes to fewer recipients
// still carries the others in its To line.
TEST(SmtpUtf8, TheSenderAnyRecipientOrAnyAddressOfTheHeaderNeedsIt) {
  // Each case puts the one non-ASCII address in a single place, so a failure names the place the
  // check overlooks.
  const struct {
    const char* name;
    void (*place)(TIdMessage&, Lines&);
  } cases[] = {
      {"sender", [](TIdMessage& m, Lines&) { m.From().SetAddress(kJorg); }},
      {"envelope recipient", [](TIdMessage&, Lines& to) { to.push_back(kJorg); }},
      {"To line", [](TIdMessage& m, Lines&) { m.Recipients().AddItem().SetAddress(kJorg); }},
      {"Cc line", [](TIdMessage& m, Lines&) { m.CCList().AddItem().SetAddress(kJorg); }},
      {"Reply-To line", [](TIdMessage& m, Lines&) { m.ReplyTo().AddItem().SetAddress(kJorg); }},
      {"Sender line", [](TIdMessage& m, Lines&) { m.Sender().SetAddress(kJorg); }},
  };
  // A fresh message each time: the first expectation proves the all-ASCII baseline gives the empty
  // string, the second that this one place is enough and that the address itself is returned.
  for (const auto& c : cases) {
    TIdMessage m;
    m.From().SetAddress("a@example.com");
    m.Recipients().AddItem().SetAddress("b@example.com");
    Lines to = {"b@example.com"};
    EXPECT_EQ(AddressNeedingSMTPUTF8(m, to), "") << c.name;
    c.place(m, to);
    EXPECT_EQ(AddressNeedingSMTPUTF8(m, to), kJorg) << c.name;
  }
}

TEST(SmtpUtf8, MailFromAsksForItWithItsParameter) {
  EXPECT_EQ(TIdSMTP::MailFromCommand("a@example.com", false), "MAIL FROM:<a@example.com>");
  // The parameter follows the closing bracket after one blank, and it is added even to an empty
  // reverse path when asked for.
  EXPECT_EQ(TIdSMTP::MailFromCommand(kJorg, true), "MAIL FROM:<" + kJorg + "> SMTPUTF8");
  EXPECT_EQ(TIdSMTP::MailFromCommand("", true), "MAIL FROM:<> SMTPUTF8");
}

// A session over an in-memory server, delivering the usual message from a sender whose local
// part is outside ASCII.
struct SmtpUtf8Session : ::testing::Test {
  test::TUsualMessage usual;
  // A reference into the usual message, so the sender set in SetUp or in a test is what gets
  // composed and sent.
  TIdMessage& m = usual.Message;
  TIdSMTP smtp;

  // Runs before each test body, so every test starts with the non-ASCII sender; a test that wants
  // ASCII overrides it afterwards.
  void SetUp() override {
    smtp.SetHeloName("client.test");
    m.From().SetAddress(kJorg);
  }

  // The message composed as a run composes it, sent to recipients in one transaction.
  void Send(const Lines& recipients, TTransactionReport& report) {
    // The envelope starts from the message's own addresses, then its recipients are replaced, so
    // RCPT TO is chosen by the test and not by the header.
    TEnvelope envelope = EnvelopeOf(m);
    envelope.Recipients.assign(recipients.begin(), recipients.end());
    TStringByteSink sink;
    // The message is composed to bytes first and replayed from memory, so the bytes sent are those
    // a run would produce.
    ComposeMessage(m, sink);
    const std::string bytes = sink.TakeBytes();
    TMemoryByteSource source(bytes);
    smtp.SendEnvelope(envelope, source, report);
  }
};

TEST_F(SmtpUtf8Session, AServerThatOffersItGetsTheParameterAndTheAddressesAsTheyAre) {
  // One reply per expected server response: greeting, a multi-line EHLO reply offering the
  // extension, then RSET, MAIL, RCPT, DATA and final acceptance for each of two transactions.
  test::TMemorySmtpPeer server({"220 mx", "250-mx\r\n250-8BITMIME\r\n250 SMTPUTF8", "250 reset",
                                "250 ok", "250 ok", "354 go", "250 queued", "250 reset", "250 ok",
                                "250 ok", "354 go", "250 queued"});
  smtp.InstallHandler(&server);
  smtp.OpenSession();
  EXPECT_TRUE(smtp.SMTPUTF8Offered());
  TTransactionReport report;
  Send({kJorg}, report);
  smtp.DeliverMessage(m);
  EXPECT_EQ(report.Count(TRecipientState::rsDelivered), 1);
  // The non-ASCII address goes out unchanged in both MAIL FROM and RCPT TO.
  EXPECT_EQ(server.Commands(),
            (Lines{"EHLO client.test", "RSET", "MAIL FROM:<" + kJorg + "> SMTPUTF8",
                   "RCPT TO:<" + kJorg + ">", "DATA", "RSET",
                   "MAIL FROM:<" + kJorg + "> SMTPUTF8", "RCPT TO:<recipient@example.com>",
                   "DATA"}));
  ASSERT_EQ(server.Messages().size(), 2u);
  // The header's sender is unencoded too, as the first line of the first message.
  EXPECT_TRUE(server.Messages()[0].starts_with("From: " + kJorg + "\r\n")) << server.Messages()[0];
}

TEST_F(SmtpUtf8Session, AnAsciiMessageNeverAsksForIt) {
  // Overriding the sender after SetUp makes every address ASCII, so although the server offers the
  // extension, MAIL FROM (index 2, after EHLO and RSET) has no parameter.
  m.From().SetAddress("sender@example.com");
  test::TMemorySmtpPeer server({"220 mx", "250-mx\r\n250 SMTPUTF8", "250 reset", "250 ok",
                                "250 ok", "354 go", "250 queued"});
  smtp.InstallHandler(&server);
  smtp.OpenSession();
  TTransactionReport report;
  Send({"recipient@example.com"}, report);
  EXPECT_EQ(server.Commands()[2], "MAIL FROM:<sender@example.com>");
}

// Without the extension, nothing of the message goes out: no RSET, no login, no MAIL FROM.
TEST_F(SmtpUtf8Session, AServerWithoutItGetsNothingOfTheMessage) {
  const struct {
    const char* name;
    Lines greeting;
  } cases[] = {
      {"EHLO without SMTPUTF8", {"220 mx", "250-mx\r\n250 8BITMIME"}},
      {"HELO after a refused EHLO", {"220 mx", "502 no", "250 mx"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TMemorySmtpPeer server(c.greeting);
    smtp.InstallHandler(&server);
    smtp.OpenSession();
    EXPECT_FALSE(smtp.SMTPUTF8Offered());
    // The command count after the greeting is the baseline; any command sent by Send or
    // DeliverMessage would raise it.
    const size_t greeted = server.Commands().size();
    TTransactionReport report;
    // Send must throw before anything goes out, carrying the address that needs the extension and
    // a message naming it.
    try {
      Send({"recipient@example.com"}, report);
      ADD_FAILURE() << "delivered";
    } catch (const EIdSMTPUTF8NotOffered& e) {
      EXPECT_EQ(e.Address, kJorg);
      EXPECT_EQ(e.Message(), "The server does not offer SMTPUTF8, which the address " + kJorg +
                                 " needs (RFC 6531): the message cannot go through this server.");
    }
    // DeliverMessage refuses the same way, and the report stays empty because no recipient was
    // tried.
    EXPECT_THROW(smtp.DeliverMessage(m), EIdSMTPUTF8NotOffered);
    EXPECT_EQ(server.Commands().size(), greeted);
    EXPECT_TRUE(report.Recipients.empty());
    smtp.CloseSession();
    // The handler is removed before server goes out of scope at the end of the iteration, so smtp
    // never holds a pointer to a destroyed peer.
    smtp.InstallHandler(nullptr);
  }
}

}  // namespace
}  // namespace quillet
