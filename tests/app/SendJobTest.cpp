/*
 * Checks the shell's send attempt end to end, along with the text parsers for the port and the TLS
 * mode that feed it. The fixture and most standalone tests pair a TQuilletShell on a fake clock
 * and an in-memory form with an SMTP peer that answers from a scripted list of replies. Each then
 * runs SendAttempt and compares the commands and messages the peer got, the TAttemptResult and the
 * tail of the log. The SendJobSocket tests put real loopback servers behind the client instead,
 * and unattended runs reach the attempt through tmr1Timer once the fake clock has passed the due
 * time. Log lines are compared without their time stamps, and their order is checked too: the
 * close's status lines come before an attempt's error line.
 */
#include "app/SendJob.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <vector>

#include "FakeClock.h"
#include "LogText.h"
#include "LoopbackPort.h"
#include "MemorySmtpPeer.h"
#include "ScopedEnvironment.h"
#include "ScriptedServer.h"
#include "SmtpTestServer.h"
#include "TempFolder.h"
#include "TestPki.h"
#include "app/MemoryForm.h"
#include "net/IdStack.h"
#include "app/QuilletShell.h"
#include "platform/PasswordProtection.h"
#include "net/IdSSLIOHandlerSocket.h"

namespace quillet {
namespace {

using test::TFakeClock;
using test::TMemorySmtpPeer;
using Lines = std::vector<std::string>;

// Leading blanks are taken but a trailing one is not (" 2525" gives 2525, "26 " gives 25); "$1F"
// and "0x1F" both read as hexadecimal 31; anything outside 1 to 65535 falls back to 25.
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
  // The input is streamed with each failure so the failing row names itself.
  for (const auto& c : cases) EXPECT_EQ(PortFromText(c.text), c.port) << '"' << c.text << '"';
}

// The shell's send attempt over an in-memory SMTP server.
class SendJob : public ::testing::Test {
 protected:
  // Builds one complete, valid setup for a login-authenticated send to mx.test, so each test
  // changes only the fields it is about.
  SendJob() {
    // File logging is off; the tests read the log from the form's lines.
    shell_.State().LogToFile = false;
    const std::pair<TSetting, const char*> fields[] = {
        {TSetting::Host, "mx.test"},     {TSetting::Port, "2525"}, {TSetting::User, "tester"},
        {TSetting::Pass, "TestPass-1"},  {TSetting::From, "from@test"},
        {TSetting::To, "to@test"},       {TSetting::Subj, "Hi"},   {TSetting::Body, "hello world"}};
    for (const auto& [setting, text] : fields) form_.SetFieldText(setting, text);
    // A fixed HELO name makes the first command "EHLO client.test", and the installed peer takes
    // the client's traffic in place of a socket.
    shell_.idSMTP().SetHeloName("client.test");
    shell_.idSMTP().InstallHandler(&server_);
    // A fixed unique part makes the Message-ID "<fixed.unique@test>", with its domain taken from
    // the From address, so whole messages can be compared byte for byte.
    shell_.SendJob().SetMessageIdUniquePart([] { return "fixed.unique"; });
  }
  // Appends to the peer's queue: each reply answers the next command in turn, so a test scripts
  // the exchange in the order the client speaks.
  void Script(const Lines& replies) {
    for (const auto& r : replies) server_.AddReply(r);
  }
  // The log's texts without their time stamps.
  Lines Texts() const { return test::WithoutTimeStamps(form_.LogLines()); }

  TFakeClock clock_;
  TMemoryForm form_;
  TStopSource stop_;
  // Declared after the clock, form and stop source because it holds references to them and members
  // are built in declaration order; the stop token lets a test end an attempt through stop_.
  TQuilletShell shell_{form_, clock_, "/nowhere/quillet", "", stop_.Token()};
  TMemorySmtpPeer server_;
};

// One reply per step of a send with AUTH LOGIN: greeting, EHLO (offering AUTH), RSET, the two
// login prompts, the login's acceptance, MAIL, RCPT, DATA and the end of the data. There is no
// reply for QUIT, yet attempts still count as delivered.
const Lines Accepting = {"220 mx.test ready", "250-mx.test\r\n250 AUTH LOGIN PLAIN",
                         "250 reset",          "334 VXNlcm5hbWU6",
                         "334 UGFzc3dvcmQ6",   "235 welcome",
                         "250 sender ok",      "250 recipient ok",
                         "354 go on",          "250 queued"};

TEST_F(SendJob, DeliversTheFieldsAndLogsTheSendingLineBeforeTheDisconnect) {
  Script(Accepting);
  form_.SetFieldText(TSetting::Body, "line one\r\nline two");
  EXPECT_TRUE(shell_.SendAttempt());
  // QUIT follows DATA even though Accepting holds no reply for it.
  EXPECT_EQ(server_.Commands(),
            (Lines{"EHLO client.test", "RSET", "AUTH LOGIN", "dGVzdGVy", "VGVzdFBhc3MtMQ==",
                   "MAIL FROM:<from@test>", "RCPT TO:<to@test>", "DATA", "QUIT"}));
  ASSERT_EQ(server_.Messages().size(), 1u);
  const std::string& message = server_.Messages()[0];
  EXPECT_NE(message.find("\r\nX-Mailer: agent\r\n"), std::string::npos) << message;
  EXPECT_NE(message.find("\r\nSubject: Hi\r\n"), std::string::npos) << message;
  EXPECT_NE(message.find("\r\n\r\nline one\r\nline two\r\n"), std::string::npos) << message;
  // The Port field's "2525" reached the client as a number.
  EXPECT_EQ(shell_.idSMTP().Port(), 2525);
  // The attempt closes its connection on success as well.
  EXPECT_FALSE(shell_.idSMTP().IsConnected());

  // The body's line break shows as blanks: its log line stays one line, with its time stamp.
  const Lines texts = Texts();
  // Checked first so that end() - 3 stays inside the vector.
  ASSERT_GE(texts.size(), 3u);
  // The Sending line is the third from last, ahead of the two lines of the close.
  EXPECT_EQ(Lines(texts.end() - 3, texts.end()),
            (Lines{"> Sending : line one  line two", "Status : Disconnecting.",
                   "Status : Disconnected."}));
}

// Pins the exact byte stream of a plain send with the TLS setting empty, which counts as auto;
// auto without a STARTTLS offer leaves the connection unencrypted.
TEST_F(SendJob, WithoutATlsSettingAPlainServerGetsTheSameBytesAsBefore) {
  Script(Accepting);
  ASSERT_EQ(shell_.State().TlsSetting, "");  // the key is missing
  EXPECT_TRUE(shell_.SendAttempt());
  // The date is the clock's; everything else is fixed.
  const std::string sent =
      std::regex_replace(server_.Sent(), std::regex("\r\nDate: [^\r]*\r\n"), "\r\nDate: (now)\r\n");
  // The header order is From, Subject, To, Date, Message-ID, X-Mailer, then the body, with the
  // data ended by a dot line.
  EXPECT_EQ(sent,
            "EHLO client.test\r\nRSET\r\nAUTH LOGIN\r\ndGVzdGVy\r\nVGVzdFBhc3MtMQ==\r\n"
            "MAIL FROM:<from@test>\r\nRCPT TO:<to@test>\r\nDATA\r\n"
            "From: from@test\r\nSubject: Hi\r\nTo: to@test\r\nDate: (now)\r\n"
            "Message-ID: <fixed.unique@test>\r\n"
            "X-Mailer: agent\r\n\r\nhello world\r\n.\r\nQUIT\r\n");
}

// Each row runs a fresh peer with its own replies and checks only the last log lines: first the
// close, then the server's text without its reply code, then, for a refusal for good, the line
// that ends retrying.
TEST_F(SendJob, FailureIsOneErrorLineAfterTheDisconnect) {
  const struct {
    const char* name;
    Lines replies;
    // When set, the peer ends the connection itself, and the log then shows "Disconnected."
    // without "Disconnecting.".
    bool peerCloses;
    Lines lastTexts;
  } cases[] = {
      {"rejected recipient",
       {"220 mx", "250 mx", "250 reset", "250 ok", "550 Relaying denied"},
       false,
       {"Status : Disconnecting.", "Status : Disconnected.", "! Relaying denied",
        "! No further attempt: the server refused this for good."}},
      {"greeting refused", {"554 go away"}, false,
       {"Status : Disconnecting.", "Status : Disconnected.", "! go away"}},
      {"server hangs up after EHLO", {"220 mx", "250 mx"}, true,
       {"Status : Disconnected.", "! Else exception: the server closed the connection."}},
      {"421 to EHLO, then the server hangs up", {"220 mx", "421 mx closing"}, true,
       {"Status : Disconnected.", "! mx closing"}},
      {"reply line over the limit", {"220 mx", "250 " + std::string(16400, 'x')}, false,
       {"Status : Disconnecting.", "Status : Disconnected.",
        "! Else exception: reply line longer than 16384 bytes."}},
  };
  // The over-limit row sends a 16404-byte line ("250 " plus 16400 x), past the 16384 bytes the
  // client accepts as one reply line.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared so the compared tail holds only this row's lines.
    form_.LogLines().clear();
    TMemorySmtpPeer server(c.replies);
    if (c.peerCloses) server.ClosePeer();
    // The shell's client now talks to this row's peer instead of server_.
    shell_.idSMTP().InstallHandler(&server);
    EXPECT_FALSE(shell_.SendAttempt());
    const Lines texts = Texts();
    ASSERT_GE(texts.size(), c.lastTexts.size());
    // The size is cast to a signed type for the iterator arithmetic.
    EXPECT_EQ(Lines(texts.end() - static_cast<long>(c.lastTexts.size()), texts.end()), c.lastTexts);
    // In each row, including those where the peer closed first, the client ends disconnected.
    EXPECT_FALSE(shell_.idSMTP().IsConnected());
  }
}

// Once the server has taken the message, a close that fails is no failure of the attempt:
// a second attempt would deliver the message twice.
TEST_F(SendJob, AFailingCloseAfterTheServerTookTheMessageIsASuccess) {
  // A first, clean run counts the peer's sends, so the QUIT's send can be picked out without
  // hard-coding how the client splits its output.
  TMemorySmtpPeer probe(Accepting);
  shell_.idSMTP().InstallHandler(&probe);
  ASSERT_TRUE(shell_.SendAttempt());
  const int quitSend = probe.SendCalls();  // the last send is the QUIT

  form_.LogLines().clear();
  TMemorySmtpPeer server(Accepting);
  // That one send fails with a connection reset (10054), after the end of the data has been
  // answered with "250 queued".
  server.FailSend(quitSend, WSAECONNRESET);
  shell_.idSMTP().InstallHandler(&server);
  // Counts as a success: the failed close is logged as a status line naming the socket error, not
  // as an error line.
  EXPECT_TRUE(shell_.SendAttempt());
  EXPECT_EQ(server.Messages().size(), 1u);
  EXPECT_FALSE(shell_.idSMTP().IsConnected());
  const Lines texts = Texts();
  ASSERT_GE(texts.size(), 4u);
  EXPECT_EQ(Lines(texts.end() - 4, texts.end()),
            (Lines{"> Sending : hello world", "Status : Disconnecting.", "Status : Disconnected.",
                   "Status : Delivered, but the close failed: Socket Error # 10054  Connection "
                   "reset by peer."}));
}

// A stop that comes once the server has the message changes nothing of that: the attempt is a
// success; only the QUIT is left out, as for any stopped attempt.
TEST_F(SendJob, AStopAfterTheServerTookTheMessageLeavesOutOnlyTheQuit) {
  Script(Accepting);
  // Called for each block the client sends; the data's last block ends with the dot line, so the
  // stop comes once the message is complete on the wire.
  server_.OnSent = [this](test::TMemoryIOHandler&, const std::string& bytes) {
    if (bytes.ends_with("\r\n.\r\n")) stop_.RequestStop();  // the data's end, in its last block
  };
  // The attempt's result converts to bool, true for a delivery.
  const bool sent = static_cast<bool>(shell_.SendAttempt());
  EXPECT_TRUE(sent);
  EXPECT_EQ(server_.Messages().size(), 1u);
  // No QUIT follows DATA: the stop left it out.
  EXPECT_EQ(server_.Commands().back(), "DATA");
  const Lines texts = Texts();
  ASSERT_GE(texts.size(), 3u);
  EXPECT_EQ(Lines(texts.end() - 3, texts.end()),
            (Lines{"> Sending : hello world", "Status : Disconnecting.", "Status : Disconnected."}));
}

// A 550 reply of three lines that carries terminal escape sequences, a BEL, a NUL, a DEL, a byte
// above 127 and a lone CR, plus one line dressed as a log entry. Each line must come out as its
// own error line, with every control byte replaced by a blank.
TEST_F(SendJob, EachLineOfAHostileReplyIsItsOwnInertErrorLine) {
  using namespace std::string_literals;
  // The s suffix makes the literal a std::string that keeps its embedded NUL.
  Script({"220 mx", "250 mx", "250 reset", "250 ok",
          "550-5.7.1 \x1B]0;owned\x07\x1B[2Jgone\r\n"
          "550-12:00:00  >> Sent result = OK <<\r\n"
          "550 cut\0here\x7F\xFF\rend"s});
  EXPECT_FALSE(shell_.SendAttempt());
  const Lines lines = form_.LogLines();
  ASSERT_GE(lines.size(), 4u);
  // The closing line of a refusal for good comes after the three reply lines.
  EXPECT_EQ(test::WithoutTimeStamps({lines.back()}),
            Lines{"! No further attempt: the server refused this for good."});
  // The three lines before it, one per reply line, still with their time stamps.
  const Lines last(lines.end() - 4, lines.end() - 1);
  for (const auto& line : last) {
    // Each line starts with its own time stamp and "! ", so the line imitating a result still
    // reads as an error line.
    EXPECT_TRUE(std::regex_match(line, std::regex("[0-9]{2}:[0-9]{2}:[0-9]{2}  ! .*"))) << line;
    // The searched set holds ESC, BEL, DEL, CR, LF and NUL.
    EXPECT_EQ(line.find_first_of("\x1B\x07\x7F\r\n"s + '\0'), std::string::npos) << line;
  }
  // The reply code and its dash are dropped while the enhanced code 5.7.1 stays; the byte above
  // 127 is kept, and ESC, BEL, NUL, DEL and the lone CR each become one blank.
  EXPECT_EQ(test::WithoutTimeStamps(last),
            (Lines{"! 5.7.1  ]0;owned  [2Jgone", "! 12:00:00  >> Sent result = OK <<",
                   "! cut here \xFF end"}));
}

// A body with bytes above 127 and an "=" makes the message declare UTF-8 and quoted-printable,
// while the log keeps the text as typed.
TEST_F(SendJob, EightBitBodyGoesAsUtf8QuotedPrintableAndIsLoggedAsTyped) {
  Script(Accepting);
  const std::string body = "K\xC5\xAF\xC5\x88 = h\xC5\x99\xC3\xAD" "bek";
  form_.SetFieldText(TSetting::Body, body);
  EXPECT_TRUE(shell_.SendAttempt());
  ASSERT_EQ(server_.Messages().size(), 1u);
  const std::string& message = server_.Messages()[0];
  const size_t blank = message.find("\r\n\r\n");
  ASSERT_NE(blank, std::string::npos) << message;
  // The headers up to and including the last header's CRLF, so each expected header can be
  // searched with a CRLF on both sides.
  const std::string headers = message.substr(0, blank + 2);
  // The Content-Type is folded onto a tab-indented second line for its charset.
  for (const char* line :
       {"\r\nContent-Type: text/plain;\r\n\tcharset=\"UTF-8\"\r\n",
        "\r\nContent-Transfer-Encoding: quoted-printable\r\n",
        "\r\nMIME-Version: 1.0\r\nX-Mailer: agent\r\n"})
    EXPECT_NE(headers.find(line), std::string::npos) << line << " in " << headers;
  // Quoted-printable writes each byte above 127 as =XX and the "=" itself as =3D; ASCII letters
  // and blanks stay as they are.
  EXPECT_EQ(message.substr(blank + 4), "K=C5=AF=C5=88 =3D h=C5=99=C3=ADbek\r\n");
  // Logged from the field, not from the encoded message.
  EXPECT_EQ(Texts()[Texts().size() - 3], "> Sending : " + body);
}

// Two attempts on one fixture: To and the body are rewritten between them, and the second message
// must show the new values.
TEST_F(SendJob, EachAttemptReadsTheFieldsAgainAndConnectsAfresh) {
  // Each address its own RCPT TO; a refusal of one keeps the message from nobody else.
  Script({"220 mx", "250 mx", "250 reset", "250 ok", "250 ok", "550 no such user", "354 go",
          "250 queued", "221 bye"});
  form_.SetFieldText(TSetting::To, "a@test, Bee <b@test>");
  // The EHLO reply offers no AUTH, so no login is sent although User is set: the commands are
  // EHLO, RSET, MAIL, two RCPTs, DATA and QUIT.
  const TAttemptResult first = shell_.SendAttempt();
  // With one of two recipients accepted and the other refused for good, the result is aoRefused
  // with Delivered 1 of Recipients 2.
  EXPECT_EQ(first.Outcome, TAttemptOutcome::aoRefused);
  EXPECT_EQ(first.Delivered, 1);
  EXPECT_EQ(first.Recipients, 2);
  // Offset 3 skips EHLO, RSET and MAIL FROM.
  EXPECT_EQ(Lines(server_.Commands().begin() + 3, server_.Commands().end()),
            (Lines{"RCPT TO:<a@test>", "RCPT TO:<b@test>", "DATA", "QUIT"}));
  const Lines texts = Texts();
  ASSERT_GE(texts.size(), 2u);
  // The RCPT error line names the address and keeps the reply code.
  EXPECT_EQ(Lines(texts.end() - 2, texts.end()),
            (Lines{"! RCPT b@test: 550 no such user",
                   "! No further attempt: the server refused this for good."}));

  // Appended to the same peer, whose Messages list still holds the first attempt's message, hence
  // the expected size of 2.
  Script({"220 mx", "250 mx", "250 reset", "250 ok", "250 ok", "354 go", "250 queued"});
  form_.SetFieldText(TSetting::To, "b@test");
  form_.SetFieldText(TSetting::Body, "edited");
  EXPECT_TRUE(shell_.SendAttempt());
  ASSERT_EQ(server_.Messages().size(), 2u);
  EXPECT_NE(server_.Messages()[1].find("\r\n\r\nedited\r\n"), std::string::npos);
  EXPECT_EQ(Texts()[Texts().size() - 3], "> Sending : edited");
}

// Values that would break a command line or name nobody are refused before any connection; the CR
// in To would otherwise start a second RCPT command.
TEST_F(SendJob, ARefusedSettingFailsTheAttemptWithOneLineBeforeAnyConnection) {
  const struct {
    TSetting setting;
    std::string value;
    const char* line;
  } cases[] = {
      {TSetting::To, "b@example.com>\rRCPT TO:<evil@example.com", "! Setting To holds a control character."},
      {TSetting::Host, "mx.test\n", "! Setting Host holds a control character."},
      {TSetting::To, " ", "! Setting To names no recipient."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    TMemorySmtpPeer server(Accepting);
    shell_.idSMTP().InstallHandler(&server);
    form_.LogLines().clear();
    // The fixture's value is saved and put back at the end of the row, so each row has only its
    // own bad field.
    const std::string good = form_.FieldText(c.setting);
    form_.SetFieldText(c.setting, c.value);
    EXPECT_FALSE(shell_.SendAttempt());
    EXPECT_EQ(Texts(), Lines{c.line});
    EXPECT_EQ(server.Sent(), "");
    EXPECT_EQ(server.RepliesLeft(), Accepting.size());  // never even connected
    form_.SetFieldText(c.setting, good);
  }
}

// Two recipients, one with a display name, and a Subject with a line break.
TEST_F(SendJob, EveryRecipientGetsItsRcptAndTheToHeaderListsThemAll) {
  Script({"220 mx", "250 mx", "250 reset", "250 ok", "250 ok", "250 ok", "354 go", "250 queued"});
  form_.SetFieldText(TSetting::To, "a@example.com, Bob <b@example.com>");
  form_.SetFieldText(TSetting::Subj, "two\r\nlines");
  EXPECT_TRUE(shell_.SendAttempt());
  EXPECT_EQ(Lines(server_.Commands().begin() + 3, server_.Commands().begin() + 5),
            (Lines{"RCPT TO:<a@example.com>", "RCPT TO:<b@example.com>"}));
  ASSERT_EQ(server_.Messages().size(), 1u);
  const std::string& message = server_.Messages()[0];
  // The display name is quoted in the To header, and the addresses keep their order.
  EXPECT_NE(message.find("\r\nTo: a@example.com, \"Bob\" <b@example.com>\r\n"), std::string::npos)
      << message;
  // The Subject's CRLF becomes two blanks, so it stays one header line.
  EXPECT_NE(message.find("\r\nSubject: two  lines\r\n"), std::string::npos) << message;
}

// A domain outside ASCII goes out in A-labels everywhere; a local part outside ASCII only to a
// server that offers SMTPUTF8, and to one that does not, never: the message is refused for good.
TEST_F(SendJob, AnAddressOutsideAsciiGoesOnlyWhereItCanArriveAsWritten) {
  // The local part's bytes above 127 are sent unchanged; only the domain is rewritten as an
  // A-label.
  const std::string jorg = "j\xC3\xB6rg@";
  form_.SetFieldText(TSetting::From, jorg + "b\xC3\xBC" "cher.example");
  form_.SetFieldText(TSetting::To, "Ann <ann@b\xC3\xBC" "cher.example>");
  Lines offering = Accepting;
  // The EHLO reply is swapped for one that adds SMTPUTF8 to the offer.
  offering[1] = "250-mx.test\r\n250-AUTH LOGIN PLAIN\r\n250 SMTPUTF8";
  Script(offering);
  EXPECT_TRUE(shell_.SendAttempt());
  const std::string from = jorg + "xn--bcher-kva.example";
  // Offset 5 skips EHLO, RSET, AUTH LOGIN and the two login lines; MAIL FROM carries the SMTPUTF8
  // parameter because the local part needs it.
  EXPECT_EQ(Lines(server_.Commands().begin() + 5, server_.Commands().end()),
            (Lines{"MAIL FROM:<" + from + "> SMTPUTF8", "RCPT TO:<ann@xn--bcher-kva.example>",
                   "DATA", "QUIT"}));
  ASSERT_EQ(server_.Messages().size(), 1u);
  const std::string& message = server_.Messages()[0];
  // The From header and the Message-ID use the A-label domain as well.
  for (const std::string& line : Lines{"From: " + from + "\r\n",
                                       "To: \"Ann\" <ann@xn--bcher-kva.example>\r\n",
                                       "Message-ID: <fixed.unique@xn--bcher-kva.example>\r\n"})
    EXPECT_NE(message.find(line), std::string::npos) << line << " in " << message;

  form_.LogLines().clear();
  // A fresh peer answering with Accepting, whose EHLO reply lacks SMTPUTF8.
  TMemorySmtpPeer plain(Accepting);
  shell_.idSMTP().InstallHandler(&plain);
  const TAttemptResult result = shell_.SendAttempt();
  EXPECT_EQ(result.Outcome, TAttemptOutcome::aoRefused);
  // The single recipient counts as refused for good.
  EXPECT_EQ(result.Recipients, 1);
  EXPECT_EQ(result.Refused, 1);
  // The refusal is known right after EHLO, so QUIT follows without RSET or MAIL.
  EXPECT_EQ(plain.Commands(), (Lines{"EHLO client.test", "QUIT"}));
  const Lines texts = Texts();
  ASSERT_GE(texts.size(), 2u);
  EXPECT_EQ(Lines(texts.end() - 2, texts.end()),
            (Lines{"! The server does not offer SMTPUTF8, which the address " + from +
                       " needs (RFC 6531): the message cannot go through this server.",
                   "! No further attempt: the server refused this for good."}));
}

// An address named twice is two recipients: each answer takes one of them off the waiting list.
TEST(SendJobWaiting, EachAnswerAccountsForOneEntryOfTheWaitingList) {
  TFakeClock clock;
  TMemoryForm form;
  // The command line "hello" plus StartUp make this an unattended run, in which both attempts
  // share one waiting list.
  TQuilletShell shell(form, clock, "/nowhere/quillet", "hello");
  ASSERT_TRUE(shell.StartUp());
  shell.State().LogToFile = false;
  // No user means no AUTH, so the script goes straight from RSET to MAIL.
  form.SetFieldText(TSetting::User, "");
  form.SetFieldText(TSetting::To, "a@test, a@test, b@test, c@test");
  // First attempt: a@test gets 250 and then 550, b@test gets 451, c@test gets 250; the data is
  // taken and 221 answers QUIT. Second attempt: only b@test is still waiting, and it gets 250.
  TMemorySmtpPeer server({"220 mx", "250 mx", "250 reset", "250 ok", "250 a", "550 5.1.1 not a",
                          "451 4.3.0 later", "250 c", "354 go", "250 queued", "221 bye",
                          "220 mx", "250 mx", "250 reset", "250 ok", "250 b", "354 go", "250 queued"});
  shell.idSMTP().InstallHandler(&server);
  const TAttemptResult first = shell.SendAttempt();
  // The temporary refusal leaves work for another attempt: 4 recipients, 2 delivered (one a@test
  // entry and c@test), 1 refused.
  EXPECT_EQ(first.Outcome, TAttemptOutcome::aoTemporary);
  EXPECT_EQ(first.Recipients, 4);
  EXPECT_EQ(first.Delivered, 2);
  EXPECT_EQ(first.Refused, 1);
  // Counts carry over: the 2 earlier deliveries plus b@test make 3, and the earlier refusal makes
  // the outcome aoRefused.
  const TAttemptResult second = shell.SendAttempt();
  EXPECT_EQ(second.Outcome, TAttemptOutcome::aoRefused);
  EXPECT_EQ(second.Delivered, 3);
  EXPECT_EQ(second.Refused, 1);
  const Lines& commands = server.Commands();
  // b@test is sent once per attempt; a@test twice, both in the first attempt, since the second
  // script has room for one RCPT only.
  EXPECT_EQ(std::count(commands.begin(), commands.end(), "RCPT TO:<b@test>"), 2);
  EXPECT_EQ(std::count(commands.begin(), commands.end(), "RCPT TO:<a@test>"), 2);
}

// The Message-ID of each attempt's message.
Lines MessageIds(const TMemorySmtpPeer& server) {
  Lines ids;
  const std::regex line("\r\nMessage-ID: ([^\r]*)\r\n");
  for (const std::string& m : server.Messages()) {
    std::smatch match;
    ids.push_back(std::regex_search(m, match, line) ? match[1].str() : "(none)");
  }
  return ids;
}

// Both ways of running send a message that fails at its end and then succeeds; the counter in the
// unique part shows how often a new Message-ID was made.
TEST(SendJobMessageId, OneRunIsOneMessageAndEachTestSendANewOne) {
  for (const bool window : {false, true}) {
    SCOPED_TRACE(window ? "window" : "unattended");
    TFakeClock clock;
    TMemoryForm form;
    // An empty command line is the windowed run, "hello" the unattended one.
    TQuilletShell shell(form, clock, "/nowhere/quillet", window ? "" : "hello");
    ASSERT_TRUE(shell.StartUp());
    shell.State().LogToFile = false;
    int made = 0;
    shell.SendJob().SetMessageIdUniquePart([&made] { return "u" + std::to_string(++made); });
    form.SetFieldText(TSetting::From, "alerts@example.org");
    form.SetFieldText(TSetting::To, "to@test");
    // The first message is refused at its end, after the server has seen it whole.
    TMemorySmtpPeer server({"220 mx", "250 mx", "250 reset", "250 ok", "250 ok", "354 go",
                            "451 try later", "221 bye", "220 mx", "250 mx", "250 reset", "250 ok",
                            "250 ok", "354 go", "250 queued"});
    shell.idSMTP().InstallHandler(&server);
    EXPECT_FALSE(shell.SendAttempt());
    EXPECT_TRUE(shell.SendAttempt());
    EXPECT_EQ(MessageIds(server), window ? (Lines{"<u1@example.org>", "<u2@example.org>"})
                                         : (Lines{"<u1@example.org>", "<u1@example.org>"}));
  }
}

// The parser returns whether the text names a mode and writes the mode through its second
// argument; case is ignored, blanks are not trimmed, and the empty text means auto.
TEST(SendJobTls, TheSettingNamesAModeInAnyCase) {
  const struct {
    const char* text;
    bool valid;
    TTLSMode mode;
  } cases[] = {
      {"", true, TTLSMode::tmAuto},          {"auto", true, TTLSMode::tmAuto},
      {"AUTO", true, TTLSMode::tmAuto},      {"Required", true, TTLSMode::tmRequired},
      {"off", true, TTLSMode::tmOff},        {"OFF", true, TTLSMode::tmOff},
      {"on", false, TTLSMode::tmAuto},       {"Implicit", true, TTLSMode::tmImplicit},
      {"auto ", false, TTLSMode::tmAuto},    {"required!", false, TTLSMode::tmAuto},
  };
  for (const auto& c : cases) {
    // A start that differs from the expected mode, so the check can fail.
    TTLSMode mode = c.mode == TTLSMode::tmAuto ? TTLSMode::tmOff : TTLSMode::tmAuto;
    EXPECT_EQ(TLSModeFromText(c.text, mode), c.valid) << '"' << c.text << '"';
    // For an invalid text only the return value is checked, whatever the mode was left as.
    if (c.valid) {
      EXPECT_EQ(mode, c.mode) << '"' << c.text << '"';
    }
  }
}

// The bad setting is reported the same way on each of two attempts, and the peer's queue stays
// untouched across both.
TEST_F(SendJob, AnUnknownTlsSettingFailsEveryAttemptBeforeAnythingIsSent) {
  Script(Accepting);
  shell_.State().TlsSetting = "sometimes";
  for (int attempt = 1; attempt <= 2; ++attempt) {
    form_.LogLines().clear();
    EXPECT_FALSE(shell_.SendAttempt());
    EXPECT_EQ(Texts(), Lines{"! Setting Tls=\"sometimes\" is not auto, required, implicit or off."});
  }
  EXPECT_EQ(server_.Sent(), "");
  EXPECT_EQ(server_.RepliesLeft(), Accepting.size());  // never even connected
}

// Passwords sealed by ProtectPassword depend on a key file under XDG_DATA_HOME; pointing that at
// two folders gives two separate keys.
TEST_F(SendJob, AStoredPasswordThatCannotBeOpenedFailsEveryAttemptBeforeAnythingIsSent) {
  test::TTempFolder folder;
  test::TEnvironment dataHome("XDG_DATA_HOME", folder.File("mine").c_str());
  std::string foreign;
  {
    // Sealed while the data home is the other folder, so it uses that folder's key.
    test::TEnvironment otherUser("XDG_DATA_HOME", folder.File("other").c_str());
    foreign = ProtectPassword("theirs");
  }
  // The first row fails because this user's folder has no key yet; the second cuts the sealed
  // value to its first 20 characters.
  const struct {
    std::string value;
    std::string problem;
  } cases[] = {
      {foreign, "there is no key file " + folder.File("mine") + "/quillet/key"},
      {foreign.substr(0, 20), "the stored value is damaged"},
  };
  Script(Accepting);
  for (const auto& c : cases) {
    form_.SetFieldText(TSetting::Pass, c.value);
    // Each of two attempts logs the same single line.
    for (int attempt = 1; attempt <= 2; ++attempt) {
      form_.LogLines().clear();
      EXPECT_FALSE(shell_.SendAttempt());
      EXPECT_EQ(Texts(), Lines{"! The stored password cannot be read by this user: " + c.problem +
                               "; enter it again in the settings window."});
    }
  }
  EXPECT_EQ(server_.Sent(), "");
  EXPECT_EQ(server_.RepliesLeft(), Accepting.size());  // never even connected

  // Once this user has a key, the value is still not theirs; a typed password goes out.
  ProtectPassword("makes my key");
  // With a key now present for this user, the foreign value fails on the key it was sealed with,
  // in a different wording.
  form_.SetFieldText(TSetting::Pass, foreign);
  form_.LogLines().clear();
  EXPECT_FALSE(shell_.SendAttempt());
  EXPECT_EQ(Texts(), Lines{"! The stored password cannot be read by this user: it was sealed with "
                           "another key (another user's or another machine's); enter it again in "
                           "the settings window."});
  // A plain typed password is used as it is, and the login sends its encoded form.
  form_.SetFieldText(TSetting::Pass, "TestPass-1");
  EXPECT_TRUE(shell_.SendAttempt());
  EXPECT_NE(server_.Sent().find("\r\nVGVzdFBhc3MtMQ==\r\n"), std::string::npos);
}

// A password with a control byte would end the line or split the login's fields: never sent,
// as typed or as it comes out of its sealed form.
TEST_F(SendJob, APasswordWithAControlByteIsASettingError) {
  // Its own data home, so ProtectPassword below seals with a key in the temporary folder.
  test::TTempFolder folder;
  test::TEnvironment dataHome("XDG_DATA_HOME", folder.File("data").c_str());
  const std::string line =
      "! Setting Pass holds a control character; a password is one line of printable text.";
  // The length-4 constructor keeps the NUL inside; the last two rows seal such passwords, so the
  // check applies to the opened value as well.
  for (const std::string& pass : {std::string("pw\x01x", 4), std::string("pw\0x", 4),
                                  ProtectPassword(std::string("pw\0x", 4)),
                                  ProtectPassword("pw\r\nRSET")}) {
    SCOPED_TRACE(pass);
    TMemorySmtpPeer server(Accepting);
    shell_.idSMTP().InstallHandler(&server);
    form_.LogLines().clear();
    form_.SetFieldText(TSetting::Pass, pass);
    // A setting error, not a temporary failure, and no byte reaches the peer.
    EXPECT_EQ(shell_.SendAttempt().Outcome, TAttemptOutcome::aoSettingError);
    EXPECT_EQ(Texts(), Lines{line});
    EXPECT_EQ(server.Sent(), "");
  }
}

// Each row sets the TLS text and checks the commands the client sent and the last log line.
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
  // Empty means auto: a STARTTLS offer is taken, "[TLS mx.test]" marks the handshake with the host
  // name, and EHLO is sent again over it. OFF ignores the offer; required ends the attempt after
  // EHLO when no STARTTLS is offered.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    TMemorySmtpPeer server(c.replies);
    shell_.idSMTP().InstallHandler(&server);
    // Set on the shell's state, not on the form, before each row's attempt.
    shell_.State().TlsSetting = c.setting;
    EXPECT_EQ(static_cast<bool>(shell_.SendAttempt()), c.sent);
    EXPECT_EQ(server.Commands(), c.commands);
    EXPECT_EQ(Texts().back(), c.lastText);
  }
}

// An unattended run to 127.0.0.1:port on the fake clock, with every limit shortened to 300 ms.
struct TUnattendedRun {
  // Writes quillet.Ini into the folder that also holds the program path and starts up from it;
  // Host, Port and To are the only keys written.
  explicit TUnattendedRun(int port) {
    folder.Write("quillet.Ini",
                 "[Cfg]\r\nHost=127.0.0.1\r\nPort=" + std::to_string(port) + "\r\nTo=to@test\r\n");
    started = shell.StartUp();
    shell.State().LogToFile = false;
    // Shortens every limit to 300 ms so a hung step ends well within the test's time.
    shell.SendJob().SetTimeouts({300, 300, 300});
  }
  // Declared before shell, whose program path is built from it.
  test::TTempFolder folder;
  TFakeClock clock;
  TMemoryForm form;
  TQuilletShell shell{form, clock, folder.File("quillet"), "hello"};
  // StartUp's result, which each test checks before going on.
  bool started = false;
};

// A silent server or a connect that hangs ends the attempt after the (here shortened) limit
// with a line of its own; the scheduler's next attempt follows as after any failure.
TEST(SendJobSocket, LimitsEndTheAttemptWithTheirOwnLine) {
  // Three ways for a peer to hold an attempt: accept and stay silent, leave the connect
  // unfinished, or greet and then ignore EHLO.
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
    TUnattendedRun run(c.port);
    ASSERT_TRUE(run.started);
    TFakeClock& clock = run.clock;
    TMemoryForm& form = run.form;
    TQuilletShell& shell = run.shell;
    // Two attempts per case show that the run schedules its next attempt after such a failure.
    for (int attempt = 1; attempt <= 2; ++attempt) {
      clock.Advance(attempt == 1 ? 1500 : 20500);  // the first attempt is due after a second
      // Wall time is measured because the limits run on real time while scheduling uses the fake
      // clock: staying under 5 s shows the 300 ms limits were applied.
      const auto start = std::chrono::steady_clock::now();
      shell.tmr1Timer();
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
      EXPECT_EQ(shell.State().AttemptCount, attempt);
      const Lines& log = form.LogLines();
      ASSERT_GE(log.size(), 2u);
      // substr(10) drops the "hh:mm:ss" stamp and its two blanks; the limit's line comes just
      // before the result line.
      EXPECT_EQ(log[log.size() - 2].substr(10), c.error);
      EXPECT_EQ(log.back().substr(10), ">> Sent result = Error <<");
    }
  }
  // rfind at position 0 tests whether the text starts with "EHLO ", showing the greeting was read
  // and answered.
  EXPECT_EQ(greetsOnly.Received().rfind("EHLO ", 0), 0u);
}

// A stop while the message data waits for room on the wire ends the attempt at once with the
// stop line, however long the write limit: nothing more is sent, not even the QUIT.
TEST(SendJobSocket, AStopDuringTheDataEndsTheAttemptWithTheStopLine) {
  // Scripted as the client speaks without a login: the greeting, then replies to EHLO, RSET, MAIL,
  // RCPT and DATA.
  test::TScriptedServer server;
  server.Send("220 mx.test ESMTP\r\n").AwaitLine().Send("250 mx.test\r\n");
  server.AwaitLine().Send("250 reset\r\n").AwaitLine().Send("250 ok\r\n");
  // Declared before the server's action below captures it by reference.
  const TStopSource stop;
  // Once the data flows, the server stops taking it; the client's write waits, and is stopped.
  server.AwaitLine().Send("250 ok\r\n").AwaitLine().Send("354 go ahead\r\n");
  // After the first data line arrives the server reads no more; 200 ms later it requests the stop,
  // then waits 3 s, longer than the attempt should take.
  server.AwaitText(std::string(70, 'x')).Pause(200).Do([&stop] { stop.RequestStop(); }).Pause(3000);
  TFakeClock clock;
  TMemoryForm form;
  TQuilletShell shell(form, clock, "/nowhere/quillet", "", stop.Token());
  shell.State().LogToFile = false;
  shell.idSMTP().SetHeloName("client.test");
  form.SetFieldText(TSetting::Host, "127.0.0.1");
  form.SetFieldText(TSetting::Port, std::to_string(server.Start()));
  form.SetFieldText(TSetting::User, "");
  // 250,000 lines of 72 bytes make 18,000,000 bytes.
  std::string body;  // more than the socket buffers hold, in lines that need no encoding
  for (int i = 0; i < 250'000; ++i) body += std::string(70, 'x') + "\r\n";
  form.SetFieldText(TSetting::Body, body);
  // The attempt fails although no limit is shortened: the stop alone ends the blocked write.
  EXPECT_FALSE(shell.SendAttempt());
  EXPECT_TRUE(stop.StopRequested());
  // Empty when the server's script ran without a fault of its own.
  EXPECT_EQ(server.Error(), "");
  const Lines texts = test::WithoutTimeStamps(form.LogLines());
  ASSERT_GE(texts.size(), 3u) << testing::PrintToString(texts);
  EXPECT_EQ(Lines(texts.end() - 3, texts.end()),
            (Lines{"Status : Disconnecting.", "Status : Disconnected.",
                   "! Attempt stopped: the program was asked to close."}));
  // No QUIT reached the server.
  EXPECT_EQ(server.Received().find("QUIT"), std::string::npos);
}

// A server that resets the connection after RCPT: its socket error, as the socket-error table
// words it, after the lines of the close.
TEST(SendJobSocket, AResetAfterRcptIsItsSocketErrorAfterTheClose) {
  test::TScriptedServer server;
  server.Send("220 mx.test ESMTP\r\n").AwaitLine().Send("250 mx.test\r\n");
  // Abort after reading the RCPT line drops the connection with a reset instead of a reply.
  server.AwaitLine().Send("250 reset\r\n").AwaitLine().Send("250 ok\r\n").AwaitLine().Abort();
  TFakeClock clock;
  TMemoryForm form;
  TQuilletShell shell(form, clock, "/nowhere/quillet", "");
  shell.State().LogToFile = false;
  shell.idSMTP().SetHeloName("client.test");
  form.SetFieldText(TSetting::Host, "127.0.0.1");
  form.SetFieldText(TSetting::Port, std::to_string(server.Start()));
  // No user, so the script has no AUTH steps.
  form.SetFieldText(TSetting::User, "");
  EXPECT_FALSE(shell.SendAttempt());
  const Lines texts = test::WithoutTimeStamps(form.LogLines());
  ASSERT_GE(texts.size(), 3u);
  EXPECT_EQ(Lines(texts.end() - 3, texts.end()),
            (Lines{"Status : Disconnecting.", "Status : Disconnected.",
                   "! Socket Error # 10054  Connection reset by peer."}));
}

// Peers that keep a reply going: each ends the attempt at the (shortened) deadline or at the
// cap, with its own line, and the next attempt follows 20 s after the first began.
TEST(SendJobSocket, ReplyDeadlineAndCapsEndTheAttempt) {
  // Concatenates n copies of line.
  auto repeat = [](const std::string& line, int n) {
    std::string bytes;
    for (int i = 0; i < n; ++i) bytes += line;
    return bytes;
  };
  // The cap's line: 512 lines or 65536 bytes, whichever comes first.
  const std::string tooLong = "! Reply too long: more than 512 lines or 65536 bytes.";
  const struct {
    const char* name;
    std::vector<std::string> pieces;  // sent one after another, 100 ms apart
    std::string error;
  } cases[] = {
      // A whole greeting in 1.5 s, each byte well within the limit of one receive.
      {"one byte at a time",
       {"2", "2", "0", " ", "s", "l", "o", "w", " ", "p", "e", "e", "r", "\r", "\n"},
       "! Read Timeout"},
      // Whole lines, each well within the limit: the reply as a whole still runs out of it.
      {"whole lines, each in time",
       {"220-a\r\n", "220-b\r\n", "220-c\r\n", "220-d\r\n", "220-e\r\n", "220-f\r\n",
        "220-g\r\n", "220-h\r\n", "220 end\r\n"},
       "! Read Timeout"},
      {"continuation lines without end", {repeat("220-more\r\n", 5000)}, tooLong},
      {"blank lines without end", {repeat("\r\n", 5000)}, tooLong},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TScriptedServer server;
    // Each piece is followed by a 100 ms pause.
    for (const auto& piece : c.pieces) server.Send(piece).Pause(100);
    TUnattendedRun run(server.Start());
    ASSERT_TRUE(run.started);
    TFakeClock& clock = run.clock;
    TMemoryForm& form = run.form;
    TQuilletShell& shell = run.shell;
    // 1.5 s on the fake clock makes the first attempt due.
    clock.Advance(1500);
    shell.tmr1Timer();
    Lines texts = test::WithoutTimeStamps(form.LogLines());
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(Lines(texts.end() - 2, texts.end()), (Lines{c.error, ">> Sent result = Error <<"}));
    // It gave up before any reply was whole: no EHLO, at most the QUIT of the close.
    const std::string received = server.Received();
    EXPECT_TRUE(received.empty() || received == "QUIT\r\n") << received;

    // The first attempt began at 1500 ms, so the next is due at 21500; 1500 + 19800 = 21300 falls
    // short of it.
    clock.Advance(19'800);  // not due yet
    shell.tmr1Timer();
    EXPECT_EQ(shell.State().AttemptCount, 1);
    // 21600 passes 21500, so the second attempt runs.
    clock.Advance(300);
    shell.tmr1Timer();
    EXPECT_EQ(shell.State().AttemptCount, 2);
  }
}

TEST(SendJobSocket, AFailedCertificateCheckIsOneTlsLine) {
  // The certificate names other.test while the client connects to localhost, so verification fails
  // on the name.
  test::TTestPki pki;
  const test::TTestCert cert = pki.ServerCert("other.test");
  test::TScriptedServer server;
  server.Send("220 mx.test ESMTP\r\n").AwaitLine();
  server.Send("250-mx.test\r\n250 STARTTLS\r\n").AwaitLine();
  // The server switches to TLS right after its 220 reply to STARTTLS.
  server.Send("220 go ahead\r\n").StartTls(cert.CertFile, cert.KeyFile);
  TFakeClock clock;
  TMemoryForm form;
  TQuilletShell shell(form, clock, "/nowhere/quillet", "");
  shell.State().LogToFile = false;
  shell.idSMTP().SetHeloName("client.test");
  // The TLS context trusts the test CA, leaving the name as the only mismatch.
  shell.idSMTP().SetTLSContext(std::make_shared<TIdTLSContext>(TIdTLSOptions{pki.CaFile(), ""}));
  form.SetFieldText(TSetting::Host, "localhost");
  form.SetFieldText(TSetting::Port, std::to_string(server.Start()));
  EXPECT_FALSE(shell.SendAttempt());
  // The close is logged as after any failure, before the failure's own line.
  const Lines texts = test::WithoutTimeStamps(form.LogLines());
  ASSERT_GE(texts.size(), 4u);
  EXPECT_EQ(Lines(texts.end() - 4, texts.end()),
            (Lines{"Status : Starting TLS.", "Status : Disconnecting.", "Status : Disconnected.",
                   "! TLS: certificate verify failed: hostname mismatch."}));
  // Waits for the server's script to finish before reading what it received.
  EXPECT_TRUE(server.WaitDone());
  EXPECT_EQ(server.Received(), "EHLO client.test\r\nSTARTTLS\r\n");  // and nothing after
  EXPECT_FALSE(shell.idSMTP().IsConnected());
}

// A server's name whose first address refuses the connection: the next one takes the message
// in the same attempt.
TEST(SendJobSocket, TheNextAddressOfANameDeliversInTheSameAttempt) {
  // A full SMTP test server on loopback, reached through a real socket handler with a scripted
  // name lookup.
  test::TSmtpTestServer server;
  server.Start();
  TFakeClock clock;
  TMemoryForm form;
  TQuilletShell shell(form, clock, "/nowhere/quillet", "");
  shell.State().LogToFile = false;
  TIdSSLIOHandlerSocket handler;
  handler.SetResolver([](const std::string& host, std::vector<std::string>& addresses) {
    if (host != "mx.test") return static_cast<int>(WSAHOST_NOT_FOUND);
    addresses = {"::1", "127.0.0.1"};  // nothing listens on ::1
    return 0;
  });
  // The handler's status lines go to the same place as the client's, so the connect steps reach
  // the log.
  handler.OnStatus = shell.idSMTP().OnStatus;
  shell.idSMTP().InstallHandler(&handler);
  form.SetFieldText(TSetting::Host, "mx.test");
  form.SetFieldText(TSetting::Port, std::to_string(server.Port()));
  form.SetFieldText(TSetting::User, "");
  EXPECT_TRUE(shell.SendAttempt());
  // Confirms on the server side that the message arrived, beyond the client's own result.
  ASSERT_TRUE(server.WaitForMessages(1)) << server.ErrorOutput();
  const Lines texts = test::WithoutTimeStamps(form.LogLines());
  ASSERT_GE(texts.size(), 4u);
  // The first four lines trace the lookup, the failed try on ::1 and the working one on 127.0.0.1.
  EXPECT_EQ(Lines(texts.begin(), texts.begin() + 4),
            (Lines{"Status : Resolving hostname mx.test.", "Status : Connecting to ::1.",
                   "Status : Connecting to 127.0.0.1.", "Status : Connected."}));
}

TEST(SendJobSocket, RefusedConnectionIsASocketErrorLine) {
  TFakeClock clock;
  TMemoryForm form;
  TQuilletShell shell(form, clock, "/nowhere/quillet", "");
  shell.State().LogToFile = false;
  form.SetFieldText(TSetting::Host, "127.0.0.1");
  // A loopback port with nothing listening, so the connect is refused.
  form.SetFieldText(TSetting::Port, std::to_string(test::ClosedLoopbackPort()));
  EXPECT_FALSE(shell.SendAttempt());
  ASSERT_FALSE(form.LogLines().empty());
  // A refused connect is socket error 10061, worded by the socket-error table, as the last log
  // line.
  EXPECT_EQ(form.LogLines().back().substr(10), "! Socket Error # 10061  Connection refused.");
}

}  // namespace
}  // namespace quillet
