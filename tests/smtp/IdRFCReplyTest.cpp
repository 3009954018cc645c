/*
 * Tests the reply object and the connection's reply reading against an in-memory I/O handler that
 * plays the peer. Each test fills the handler with input, installs it on a TIdTCPConnection and
 * calls ReadReply, SendCommand or CheckReplyCode. It then checks LastReply, the bytes left unread,
 * and which error was raised: EIdProtocolReplyError for an unaccepted code, or a line-layer error
 * such as a closed connection or a time-out. The reply table runs every case with two input
 * chunkings so the result cannot depend on how the input is split.
 */
#include "net/IdRFCReply.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MemoryIOHandler.h"
#include "StringListPrinter.h"
#include "net/IdStack.h"
#include "net/IdTCPConnection.h"

namespace quillet {
namespace {

using test::TMemoryIOHandler;

TStringList Lines(std::vector<std::string> lines) {
  TStringList list;
  for (auto& line : lines) list.Add(std::move(line));
  return list;
}

TEST(IdRFCReply, CodeTextAndNumberFollowEachOther) {
  TIdRFCReply r;
  r.SetTextCode("250");
  EXPECT_EQ(r.NumericCode(), 250);
  r.SetTextCode("");  // empty: the number stays
  EXPECT_EQ(r.TextCode(), "");
  EXPECT_EQ(r.NumericCode(), 250);
  // A text that is not a whole number sets the number to 0, while a leading minus is taken as a
  // sign.
  r.SetTextCode("2x0");
  EXPECT_EQ(r.NumericCode(), 0);
  r.SetTextCode("-12");
  EXPECT_EQ(r.NumericCode(), -12);

  r.SetNumericCode(354);
  EXPECT_EQ(r.TextCode(), "354");
  r.SetNumericCode(0);  // zero or less: the text stays
  EXPECT_EQ(r.TextCode(), "354");
  r.SetNumericCode(-5);
  EXPECT_EQ(r.TextCode(), "354");
  EXPECT_EQ(r.NumericCode(), -5);

  r.SetText(Lines({"a", "b"}));
  r.Clear();
  EXPECT_EQ(r.NumericCode(), 0);
  EXPECT_EQ(r.TextCode(), "");
  EXPECT_EQ(r.Text().Count(), 0);

  r.SetTextCode("221");
  r.ParseReply(TStringList());  // no lines: cleared, nothing more
  EXPECT_EQ(r.TextCode(), "");
  EXPECT_EQ(r.NumericCode(), 0);
}

// Every reply is read from an in-memory peer, whole and one byte per receive. `rest` is the
// input the reply must leave unread, which shows where the reader decided the reply ended.
TEST(IdReplyChannel, ReplyTable) {
  // A default-built code list; the cases use it to accept any code, including 0.
  const TIdReplyCodes any;
  struct {
    const char* name;
    std::string input;
    TIdReplyCodes accepted;
    std::string textCode;
    int32_t numericCode;
    std::vector<std::string> text;
    std::string rest;
    bool rejected;
  } cases[] = {
      {"one line", "250 OK\r\n", {250}, "250", 250, {"OK"}, "", false},
      {"LF alone ends a line", "250 OK\n", {250}, "250", 250, {"OK"}, "", false},
      {"three lines", "250-first\r\n250-second\r\n250 last\r\n", {250}, "250", 250,
       {"first", "second", "last"}, "", false},
      {"code alone", "220\r\n", {220}, "220", 220, {""}, "", false},
      {"blank line skipped", "250-a\r\n\r\n250 b\r\n", {250}, "250", 250, {"a", "b"}, "", false},
      {"last line trims to the code", "250-a\r\n250 \r\n", {250}, "250", 250, {"a", ""}, "", false},
      {"no code", "abc def\r\n", any, "abc", 0, {"def"}, "", false},
      {"blank 4th character: one line", "250 x\r\n250 y\r\n", {250}, "250", 250, {"x"},
       "250 y\r\n", false},
      {"three characters: one line", "250\r\n250 y\r\n", {250}, "250", 250, {""}, "250 y\r\n",
       false},
      {"another code does not end it", "250-a\r\n251 x\r\n250 end\r\nNEXT", {250}, "250", 250,
       {"a", "x", "end"}, "NEXT", false},
      {"end marker ignores case", "abc-x\r\nABC y\r\nNEXT", any, "abc", 0, {"x", "y"}, "NEXT",
       false},
      {"short line ends it", "250-a\r\n25\r\nNEXT", {250}, "250", 250, {"a", ""}, "NEXT", false},
      {"leading blanks trimmed", " \t250 OK  \r\n", {250}, "250", 250, {"OK"}, "", false},
      {"continuation lines trimmed", "250-a\r\n  250 b\r\n", {250}, "250", 250, {"a", "b"}, "",
       false},
      {"first of two accepted", "251 later\r\n", {250, 251}, "251", 251, {"later"}, "", false},
      {"code 0 accepted by an empty list", "hello\r\n", any, "hell", 0, {"o"}, "", false},
      {"rejected", "550 5.1.1 unknown user\r\n", {250}, "550", 550, {"5.1.1 unknown user"}, "",
       true},
      {"no code rejected", "abc def\r\n", {250}, "abc", 0, {"def"}, "", true},
      {"multi-line rejected", "554-no\r\n554 go away\r\n", {220}, "554", 554, {"no", "go away"},
       "", true},
      // A code is exactly three digits at the start of the line; the text still starts at the
      // fifth character.
      {"sign is no code", "+220 ready\r\n", {220}, "+220", 0, {" ready"}, "", true},
      {"minus is no code", "-220 ready\r\n", any, "-220", 0, {" ready"}, "", false},
      {"four digits are no code", "2500 ok\r\n", {250}, "2500", 0, {" ok"}, "", true},
      {"two digits are no code", "25\r\n", any, "25", 0, {""}, "", false},
      {"digits then a letter", "250x ok\r\n", any, "250x", 0, {" ok"}, "", false},
      {"tab after the code", "250\tok\r\n", {250}, "250", 250, {"ok"}, "", false},
  };
  // Read from the cases: each line is trimmed and an empty line skipped; the code text is the
  // first four characters trimmed and the text the rest from the fifth; the reply ends at a line
  // under four characters, or at one whose first three characters match the first line's, ignoring
  // case, and whose fourth is a blank.
  for (const auto& c : cases) {
    for (int chunk : {0, 1}) {
      TMemoryIOHandler peer;
      peer.AddInput(c.input);
      peer.SetInputChunk(chunk);
      TIdTCPConnection conn;
      conn.InstallHandler(&peer);
      const std::string where = std::string(c.name) + ", chunk " + std::to_string(chunk);

      std::string message;
      int32_t replyCode = -1;
      int16_t result = -1;
      try {
        // ReadReply returns the numeric code when accepted lists it; otherwise it raises with that
        // code after LastReply has been filled.
        result = conn.ReadReply(c.accepted);
      } catch (const EIdProtocolReplyError& e) {
        message = e.what();
        replyCode = e.ReplyCode;
      }
      const TIdRFCReply& r = conn.LastReply();  // holds the reply also after a rejection
      EXPECT_EQ(r.TextCode(), c.textCode) << where;
      EXPECT_EQ(r.NumericCode(), c.numericCode) << where;
      EXPECT_EQ(r.Text(), Lines(c.text)) << where;
      // What the reader left is split between the handler's unread input and the connection's own
      // buffer, so both are joined before comparing with rest; a whole-input receive may have
      // buffered past the reply.
      EXPECT_EQ(peer.Unread() + std::string(conn.PendingInput().Data(),
                                            static_cast<size_t>(conn.PendingInput().Size())),
                c.rest)
          << where;
      if (c.rejected) {
        EXPECT_EQ(replyCode, c.numericCode) << where;
        EXPECT_EQ(message, r.ErrorMessage()) << where;
        EXPECT_TRUE(conn.IsConnected()) << where;  // a reply error leaves the connection open
      } else {
        EXPECT_EQ(message, "") << where;
        EXPECT_EQ(result, c.numericCode) << where;
      }
    }
  }
}

TEST(IdReplyChannel, ErrorMessageIsEveryTextLineWithCrLf) {
  struct {
    std::string input;
    std::string message;
  } cases[] = {
      {"535 Authentication failed\r\n", "Authentication failed\r\n"},
      {"550 5.1.1 unknown user\r\n", "5.1.1 unknown user\r\n"},
      {"550-Relaying\r\n550 denied\r\n", "Relaying\r\ndenied\r\n"},
      {"421\r\n", "\r\n"},
  };
  // The message is each text line followed by CRLF, so a reply with only a code gives a lone CRLF.
  for (const auto& c : cases) {
    TMemoryIOHandler peer;
    peer.AddInput(c.input);
    TIdTCPConnection conn;
    conn.InstallHandler(&peer);
    try {
      conn.ReadReply({250});
      ADD_FAILURE() << c.input;
    } catch (const EIdProtocolReplyError& e) {
      EXPECT_EQ(std::string(e.what()), c.message) << c.input;
    }
  }
}

// The code is cut to its low 16 bits before the check: 65536 + 250 becomes 250, and 70000 - 65536
// = 4464 passes an empty list, which accepts any code.
TEST(IdReplyChannel, CheckReplyCodeComparesTheLow16Bits) {
  TIdTCPConnection conn;
  EXPECT_EQ(conn.CheckReplyCode(65536 + 250, {250}), 250);
  EXPECT_EQ(conn.CheckReplyCode(70000, {}), 4464);
  EXPECT_EQ(conn.CheckReplyCode(0, {}), 0);
  EXPECT_EQ(conn.CheckReplyCode(251, {250, 251}), 251);
  EXPECT_THROW(conn.CheckReplyCode(250, {251}), EIdProtocolReplyError);
}

// The peer answers only once the whole command line has arrived, so a reader that looked
// for the reply before the command was sent would find nothing and time out.
TEST(IdReplyChannel, SendCommandWritesTheLineBeforeReadingTheReply) {
  struct {
    const char* name;
    int16_t code;
    std::string reply;
    bool rejected;
  } cases[] = {
      {"exact code", 250, "250 OK\r\n", false},
      {"other code", 250, "251 moved\r\n", true},
      {"-1 accepts any", -1, "500 what?\r\n", false},
      {"-1 accepts no code at all", -1, "what?\r\n", false},
  };
  for (const auto& c : cases) {
    TMemoryIOHandler peer;
    peer.SetSendChunk(3);  // the line reaches the peer in pieces
    // The reply is queued only once the whole "NOOP\r\n" has been sent across the 3-byte sends, so
    // a read that came before the send finished would find nothing.
    peer.OnSent = [&](TMemoryIOHandler& p, const std::string&) {
      if (p.Sent() == "NOOP\r\n") p.AddInput(c.reply);
    };
    TIdTCPConnection conn;
    conn.InstallHandler(&peer);
    if (c.rejected) {
      EXPECT_THROW(conn.SendCommand("NOOP", c.code), EIdProtocolReplyError) << c.name;
    } else {
      const int16_t code = conn.SendCommand("NOOP", c.code);
      EXPECT_EQ(code, conn.LastReply().NumericCode()) << c.name;
    }
    EXPECT_EQ(peer.Sent(), "NOOP\r\n") << c.name;
  }

  TMemoryIOHandler peer;
  peer.AddInput("251 x\r\n450 y\r\n");
  TIdTCPConnection conn;
  conn.InstallHandler(&peer);
  // Each command reads exactly one reply from input queued in advance, so RSET gets 450, and the
  // empty list accepts it.
  EXPECT_EQ(conn.SendCommand("RCPT TO:<a@b>", TIdReplyCodes{250, 251}), 251);
  EXPECT_EQ(conn.SendCommand("RSET", TIdReplyCodes{}), 450);
  EXPECT_EQ(peer.Sent(), "RCPT TO:<a@b>\r\nRSET\r\n");
}

TEST(IdReplyChannel, LineLayerErrorsKeepThePreviousReply) {
  TMemoryIOHandler peer;
  peer.AddInput("250 first\r\n250-second\r\n250-unfinished");
  peer.ClosePeer();
  TIdTCPConnection conn;
  conn.InstallHandler(&peer);
  // The first reply is read whole; the second stops partway when the peer closes, and LastReply
  // still holds the first.
  conn.ReadReply({250});
  EXPECT_THROW(conn.ReadReply({250}), EIdConnClosedGracefully);
  EXPECT_EQ(conn.LastReply().Text(), Lines({"first"}));

  TMemoryIOHandler silent;  // nothing more comes: a read with a time-out gives up
  silent.AddInput("220 first\r\n220-hello\r\n");
  TIdTCPConnection timed;
  timed.InstallHandler(&silent);
  // With a read time-out set, the unfinished second reply ends in EIdReadTimeout instead of
  // waiting for more input.
  timed.SetReadTimeout(10);
  timed.ReadReply({220});
  EXPECT_THROW(timed.ReadReply({220}), EIdReadTimeout);
  EXPECT_EQ(timed.LastReply().Text(), Lines({"first"}));
}

// A local exception type used to show that RaiseReplyErrorAs throws the type asked for.
struct EOtherReplyError : EIdException {
  using EIdException::EIdException;
};

TEST(IdReplyChannel, RaiseReplyErrorAsUsesTheReplyText) {
  TMemoryIOHandler peer;
  peer.AddInput("421 closing\r\n");
  TIdTCPConnection conn;
  conn.InstallHandler(&peer);
  conn.ReadReply({});
  try {
    // The message is the last reply's text with CRLF, as in the errors ReadReply raises itself.
    conn.RaiseReplyErrorAs<EOtherReplyError>();
    FAIL();
  } catch (const EOtherReplyError& e) {
    EXPECT_STREQ(e.what(), "closing\r\n");
  }
}

}  // namespace
}  // namespace quillet
