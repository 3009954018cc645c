/*
 * Tests the TCP connection layer over an in-memory handler that feeds scripted input in chosen
 * chunk sizes, splits sends, fails a chosen receive or send, and can close as the peer. It covers
 * the two input buffers, line splitting and length limits, reply caps, read deadlines, failed
 * receives and sends, write progress events, the write buffer's blocks and flush points, stream
 * and file writes, and handler ownership. The fixture installs its shared handler in SetUp. Cases
 * that need a fresh peer install their own, call ResetInput so bytes left from an earlier case do
 * not carry over, and uninstall it at the end.
 */
#include "net/IdTCPConnection.h"

#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "MemoryIOHandler.h"
#include "ScriptedServer.h"
#include "TempFolder.h"
#include "net/IdStack.h"
#include "net/IdTCPClient.h"
#include "platform/FileStream.h"
#include "platform/MemoryStream.h"

namespace quillet {
namespace {

using test::TMemoryIOHandler;

// A connection on an in-memory peer; events holds the status texts and "OnDisconnected".
struct Connection : ::testing::Test {
  // Declared before conn, so it is built first and destroyed after the connection that points at
  // it.
  TMemoryIOHandler peer;
  TIdTCPConnection conn;
  std::vector<std::string> events;

  void SetUp() override {
    conn.InstallHandler(&peer);
    // Only the status text is kept, so tests compare the order of the status texts and the
    // disconnect event.
    conn.OnStatus = [this](TIdComponent&, TIdStatus, const std::string& text) {
      events.push_back(text);
    };
    conn.OnDisconnected = [this](TIdComponent&) { events.push_back("OnDisconnected"); };
  }
};

std::string Repeat(char c, int n) { return std::string(static_cast<size_t>(n), c); }

// OnRemove reports each removed count. A Remove or Extract larger than Size raises and leaves the
// buffer as it was, so only the 6 and the 5 are recorded.
TEST(IdBuffers, SimpleBufferGivesUpBytesFromItsFront) {
  TIdSimpleBuffer b;
  std::vector<int32_t> removed;
  b.OnRemove = [&](int32_t n) { removed.push_back(n); };
  b.Append("hello world", 11);
  EXPECT_EQ(b.Extract(6), "hello ");
  EXPECT_EQ(std::string(b.Data(), static_cast<size_t>(b.Size())), "world");
  try {
    b.Remove(6);
    FAIL();
  } catch (const EIdNotEnoughDataInBuffer& e) {
    EXPECT_STREQ(e.what(), "Not enough data in buffer.");
  }
  EXPECT_THROW(b.Extract(6), EIdNotEnoughDataInBuffer);
  EXPECT_EQ(b.Size(), 5);  // a refused removal changes nothing
  b.Remove(5);
  EXPECT_EQ(b.Size(), 0);
  EXPECT_EQ(removed, (std::vector<int32_t>{6, 5}));
}

// Removals only advance a consumed counter until it reaches 32768; then the remaining bytes move
// to the front and the counter returns to 0. Here 32766 + 2 = 32768, so the move happens at the
// Extract, leaving "cde" with a count of 0.
TEST(IdBuffers, ManagedBufferMovesMemoryOnlyAt32768ConsumedBytes) {
  TIdManagedBuffer b;
  const std::string data = Repeat('a', 32767) + "bcd";
  b.Append(data.data(), static_cast<int32_t>(data.size()));

  b.Remove(32766);  // consumed bytes stay in front, out of sight
  EXPECT_EQ(b.ConsumedCount(), 32766);
  EXPECT_EQ(std::string(b.Data(), static_cast<size_t>(b.Size())), "abcd");
  b.Append("e", 1);  // appends after the last byte
  EXPECT_EQ(b.Extract(2), "ab");  // 32768 consumed: the rest moves to the front
  EXPECT_EQ(b.ConsumedCount(), 0);
  EXPECT_EQ(std::string(b.Data(), static_cast<size_t>(b.Size())), "cde");

  b.Remove(1);
  EXPECT_EQ(b.ConsumedCount(), 1);
  b.Remove(2);  // all it holds: empty, counter back to 0
  EXPECT_EQ(b.Size(), 0);
  EXPECT_EQ(b.ConsumedCount(), 0);

  b.Append("xyz", 3);
  b.Remove(1);
  // After one removal only 2 of the 3 bytes remain, so removing 3 raises.
  EXPECT_THROW(b.Remove(3), EIdNotEnoughDataInBuffer);
  b.Clear();
  EXPECT_EQ(b.Size(), 0);
  EXPECT_EQ(b.ConsumedCount(), 0);
}

// Defaults that the other tests rely on: a 16384-byte line limit that raises, a ReadTimeout of 0,
// 32768-byte receive and send buffers, and no handler, so a read raises EIdNotConnected.
TEST(IdTCPConnectionDefaults, NewConnection) {
  TIdTCPConnection c;
  EXPECT_EQ(c.IOHandler(), nullptr);
  EXPECT_EQ(c.MaxLineLength(), 16384);
  EXPECT_EQ(c.MaxLineAction(), TIdMaxLineAction::maException);
  EXPECT_EQ(c.ReadTimeout(), 0);
  EXPECT_EQ(c.RecvBufferSize(), 32768);
  EXPECT_EQ(c.SendBufferSize(), 32768);
  EXPECT_FALSE(c.IsConnected());
  EXPECT_FALSE(c.OwnsHandler());
  EXPECT_THROW(c.ReadLine(), EIdNotConnected);
}

// LF ends a line and a single CR directly before it is dropped; any other CR stays in the text.
TEST_F(Connection, LineEndings) {
  struct {
    const char* name;
    std::string input;
    std::vector<std::string> lines;
  } cases[] = {
      {"CR LF", "abc\r\n", {"abc"}},
      {"LF alone", "abc\n", {"abc"}},
      {"CR CR LF keeps one CR", "abc\r\r\n", {"abc\r"}},
      {"CR LF alone is an empty line", "\r\n", {""}},
      {"LF alone is an empty line", "\n", {""}},
      {"lone CR inside a line stays", "a\rb\r\n", {"a\rb"}},
      {"mixed ends", "one\ntwo\r\n\r\nfour\n", {"one", "two", "", "four"}},
  };
  for (const auto& c : cases) {
    for (int chunk : {0, 1}) {  // all at once, and one byte per receive
      TMemoryIOHandler p;
      p.AddInput(c.input);
      p.SetInputChunk(chunk);
      conn.InstallHandler(&p);
      // Clears the pending bytes left over from the previous case's handler.
      conn.ResetInput();
      for (const std::string& expected : c.lines)
        EXPECT_EQ(conn.ReadLine(), expected) << c.name << ", chunk " << chunk;
      EXPECT_EQ(conn.PendingInput().Size(), 0) << c.name;
      EXPECT_EQ(p.Unread(), "") << c.name;
      if (chunk == 1) {
        // With one-byte chunks each byte costs one receive, so equal counts show that reading
        // stops at the last line's LF and asks for nothing more.
        EXPECT_EQ(p.ReceiveCalls(), static_cast<int>(c.input.size())) << c.name;
      }
      conn.InstallHandler(nullptr);
    }
  }
}

// Every byte before the LF counts toward the limit, including a trailing CR: 16384 bytes plus LF
// is exactly at the limit, but with CR LF the line is 16385 bytes and raises. maSplit hands out
// pieces of the maximum length, and a maximum of 0 turns the check off.
TEST_F(Connection, LineLengthLimit) {
  struct {
    const char* name;
    std::string input;
    TIdMaxLineAction action;
    int32_t maximum;  // -1: MaxLineLength (16384)
    std::vector<std::string> lines;
    bool raises;
  } cases[] = {
      {"16384 bytes and LF are whole", Repeat('x', 16384) + "\n", TIdMaxLineAction::maException,
       -1, {Repeat('x', 16384)}, false},
      {"16384 bytes and CR LF are over-long (the CR counts)", Repeat('x', 16384) + "\r\n",
       TIdMaxLineAction::maException, -1, {}, true},
      {"maSplit 25 bytes at 10", Repeat('a', 10) + Repeat('b', 10) + "ccccc\n",
       TIdMaxLineAction::maSplit, 10, {Repeat('a', 10), Repeat('b', 10), "ccccc"}, false},
      {"0 means no limit", Repeat('y', 20000) + "\n", TIdMaxLineAction::maException, 0,
       {Repeat('y', 20000)}, false},
  };
  for (const auto& c : cases) {
    TMemoryIOHandler p;
    p.AddInput(c.input);
    conn.InstallHandler(&p);
    conn.ResetInput();
    conn.SetMaxLineAction(c.action);
    if (c.raises) {
      try {
        conn.ReadLine(c.maximum);
        ADD_FAILURE() << c.name;
      } catch (const EIdReadLnMaxLineLengthExceeded& e) {
        EXPECT_STREQ(e.what(), "Max line length exceeded.") << c.name;
      }
      // A raise consumes nothing, so all the input is still waiting in the pending buffer.
      EXPECT_EQ(conn.PendingInput().Size(), static_cast<int32_t>(c.input.size()))
          << c.name << ": the bytes stay pending";
    }
    for (size_t i = 0; i < c.lines.size(); ++i)
      EXPECT_EQ(conn.ReadLine(c.maximum), c.lines[i]) << c.name << ", line " << i;
    conn.InstallHandler(nullptr);
  }
}

// The limit is checked against bytes already received: 11 bytes without an LF already exceed 10,
// so ReadLine raises after a single receive instead of waiting for an LF, and maSplit then takes
// the first 10 from the same buffer.
TEST_F(Connection, OverLongWithoutLFRaisesBeforeWaitingForMore) {
  peer.AddInput("abcdefghijk");  // 11 bytes, no LF; more would come if asked
  EXPECT_THROW(conn.ReadLine(10), EIdReadLnMaxLineLengthExceeded);
  EXPECT_EQ(peer.ReceiveCalls(), 1);

  conn.SetMaxLineAction(TIdMaxLineAction::maSplit);
  EXPECT_EQ(conn.ReadLine(10), "abcdefghij");
  EXPECT_EQ(peer.ReceiveCalls(), 1);
}

// Both lines come from the first receive's buffer, so the second ReadLine needs no further
// receive.
TEST_F(Connection, TwoLinesFromOneReceive) {
  peer.AddInput("250-first\r\n250 last\r\n");
  EXPECT_EQ(conn.ReadLine(), "250-first");
  EXPECT_EQ(conn.ReadLine(), "250 last");
  EXPECT_EQ(peer.ReceiveCalls(), 1);
}

// The close is reported only when a read finds the buffered line used up; later reads raise the
// same error without reporting again, and CloseConnection adds no second report.
TEST_F(Connection, PeerCloseAfterALine) {
  peer.AddInput("221 bye\r\n");
  peer.ClosePeer();
  EXPECT_EQ(conn.ReadLine(), "221 bye");
  EXPECT_TRUE(events.empty());
  for (int i = 0; i < 2; ++i) {
    try {
      conn.ReadLine();
      ADD_FAILURE() << "read " << i;
    } catch (const EIdConnClosedGracefully& e) {
      EXPECT_STREQ(e.what(), "Connection Closed Gracefully.");
    }
  }
  EXPECT_EQ(events, (std::vector<std::string>{"Disconnected.", "OnDisconnected"}));
  EXPECT_FALSE(peer.IsLinked());
  EXPECT_FALSE(conn.IsConnected());
  conn.CloseConnection();  // the close was reported once already
  EXPECT_EQ(events, (std::vector<std::string>{"Disconnected.", "OnDisconnected"}));
}

// A half line at the close raises rather than being returned, and ReadBytes can still take its 6
// pending bytes.
TEST_F(Connection, PeerCloseInTheMiddleOfALine) {
  peer.AddInput("221 by");
  peer.ClosePeer();
  EXPECT_THROW(conn.ReadLine(), EIdConnClosedGracefully);
  EXPECT_EQ(events, (std::vector<std::string>{"Disconnected.", "OnDisconnected"}));
  // The partial line is never returned as a line, but its bytes can still be taken.
  EXPECT_THROW(conn.ReadLine(), EIdConnClosedGracefully);
  char bytes[6];
  conn.ReadBytes(bytes, 6);
  EXPECT_EQ(std::string(bytes, 6), "221 by");
}

// The in-memory peer has no input, so every deadline runs out before any receive is tried.
TEST_F(Connection, ReadTimeouts) {
  // The in-memory peer has nothing and never closes: every wait runs out.
  for (int timeoutMs : {50, -1}) {
    try {
      // A deadline of its own, or ReadTimeout's.
      timeoutMs > 0 ? conn.ReadLineBy(TDeadline::In(timeoutMs)) : conn.ReadLine();
      FAIL() << timeoutMs;
    } catch (const EIdReadTimeout& e) {
      EXPECT_STREQ(e.what(), "Read Timeout");
    }
  }
  EXPECT_EQ(peer.ReceiveCalls(), 0);
  EXPECT_TRUE(conn.IsConnected());  // a time-out breaks nothing
}

// A failed receive raises at the call; the connection is broken then, but its socket waits for
// the close, which reports it as any other.
TEST_F(Connection, FailedReceives) {
  // FailReceive(2, n) makes the second receive fail with n after "ok\n" came in the first. 10058
  // and 10054 raise at once; 10053 raises only when nothing is pending, and otherwise the pending
  // bytes stay readable and the failure shows as a graceful close.
  struct {
    const char* name;
    int errorNumber;
    std::string pendingLine;  // bytes after "ok\n" that wait in the pending input
    bool raisesSocketError;
  } cases[] = {
      {"10058 with nothing pending", WSAESHUTDOWN, "", true},
      {"10053 with nothing pending", WSAECONNABORTED, "", true},
      {"10053 with bytes pending", WSAECONNABORTED, "ab", false},
      {"10054 raises at once", WSAECONNRESET, "ab", true},
  };
  for (const auto& c : cases) {
    events.clear();
    TMemoryIOHandler p;
    p.AddInput("ok\n" + c.pendingLine);
    p.FailReceive(2, c.errorNumber);
    conn.InstallHandler(&p);
    conn.ResetInput();
    ASSERT_EQ(conn.ReadLine(), "ok") << c.name;
    if (c.raisesSocketError) {
      try {
        conn.ReadLine();
        ADD_FAILURE() << c.name;
      } catch (const EIdSocketError& e) {
        EXPECT_EQ(e.ErrorNumber, c.errorNumber) << c.name;
        EXPECT_EQ(std::string(e.what()).rfind(Format("Socket Error # %d\r\n", c.errorNumber), 0), 0u)
            << c.name;
      }
    } else {
      // The waiting bytes can still be read; after them reads end gracefully.
      EXPECT_THROW(conn.ReadLine(), EIdConnClosedGracefully) << c.name;
      char bytes[2];
      conn.ReadBytes(bytes, 2);
      EXPECT_EQ(std::string(bytes, 2), c.pendingLine) << c.name;
      EXPECT_THROW(conn.ReadLine(), EIdConnClosedGracefully) << c.name;
    }
    // Either way the connection counts as down: writes raise the graceful-close error and send
    // nothing, yet the close still reports the full disconnect sequence and unlinks the handler.
    EXPECT_FALSE(conn.IsConnected()) << c.name;
    EXPECT_THROW(conn.WriteLine("QUIT"), EIdConnClosedGracefully) << c.name;
    EXPECT_EQ(p.Sent(), "") << c.name;
    conn.CloseConnection();
    EXPECT_FALSE(p.IsLinked()) << c.name;
    EXPECT_EQ(events, (std::vector<std::string>{"Disconnecting.", "OnDisconnected", "Disconnected."}))
        << c.name;
    conn.InstallHandler(nullptr);
  }
}

// Lines that are empty once spaces and tabs are trimmed are skipped, and the line returned is
// trimmed at both ends.
TEST_F(Connection, ReadNonEmptyLineSkipsBlankLinesAndTrims) {
  peer.AddInput("\r\n   \r\n\t 250 OK \r\nnext\r\n");
  EXPECT_EQ(conn.ReadNonEmptyLine(), "250 OK");
  EXPECT_EQ(conn.ReadLine(), "next");
}

// A reply may not run on without end: its lines and bytes are capped, blank lines counted too.
TEST_F(Connection, ReplyCaps) {
  auto lines = [](const std::string& line, int n) {
    std::string bytes;
    for (int i = 0; i < n; ++i) bytes += line;
    return bytes;
  };
  // Each such line is 16006 bytes, under the 16384 line limit, so only the reply's byte cap can
  // trip: four of them plus "250 end\r\n" make 64033 bytes, while five make 80030 even before the
  // end line.
  const std::string wide = "250-" + Repeat('x', 16000) + "\r\n";  // under the line limit
  const struct {
    const char* name;
    std::string input;
    bool tooLong;
  } cases[] = {
      {"512 lines", lines("250-a\r\n", 511) + "250 end\r\n", false},
      {"513 lines", lines("250-a\r\n", 512) + "250 end\r\n", true},
      {"continuation lines without end", lines("250-a\r\n", 5000), true},
      {"blank lines before the reply", lines("\r\n", 512) + "250 ok\r\n", true},
      {"blank lines inside the reply", "250-a\r\n" + lines(" \r\n", 600), true},
      {"64 KiB", lines(wide, 4) + "250 end\r\n", false},
      {"over 64 KiB", lines(wide, 5) + "250 end\r\n", true},
  };
  // 512 lines pass and 513 fail, and blank lines count toward the 512, whether they come before
  // the reply or inside it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TMemoryIOHandler p;
    p.AddInput("220 before\r\n" + c.input);
    conn.InstallHandler(&p);
    conn.ResetInput();
    // The 220 reply is read first, so a failed reply can be shown to leave LastReply at 220.
    conn.ReceiveReply();
    if (c.tooLong) {
      try {
        conn.ReceiveReply();
        ADD_FAILURE();
      } catch (const EIdReplyTooLong& e) {
        EXPECT_STREQ(e.what(), "Reply too long: more than 512 lines or 65536 bytes.");
      }
      EXPECT_EQ(conn.LastReply().NumericCode(), 220);  // the previous reply is kept
    } else {
      conn.ReceiveReply();
      EXPECT_EQ(conn.LastReply().NumericCode(), 250);
      const TStringList& text = conn.LastReply().Text();
      EXPECT_EQ(text[text.Count() - 1], "end");
    }
    conn.InstallHandler(nullptr);
  }
}

// ReadTimeout is a deadline for the whole reply: a peer that sends a byte now and then, or a
// whole line now and then, each well within the limit, still runs out of it.
TEST(IdTCPConnectionSocket, ReplyDeadlineCoversEveryReceiveOfTheReply) {
  // Pieces arrive 100 ms apart, well within the 500 ms ReadTimeout, but the whole reply takes
  // about 1.9 s byte by byte or 1 s line by line, so the limit has to cover the whole reply rather
  // than each receive.
  const struct {
    const char* name;
    std::string reply;
    bool byLine;  // sent a line at a time, else a byte at a time
  } cases[] = {
      {"a byte at a time", "250 slow greeting\r\n", false},
      {"a line at a time", "250-a\r\n250-b\r\n250-c\r\n250-d\r\n250-e\r\n250-f\r\n"
                           "250-g\r\n250-h\r\n250-i\r\n250 end\r\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TScriptedServer server;
    server.Send("220 ok\r\n");
    for (std::size_t at = 0; at < c.reply.size();) {
      // In line mode next is just past the line's LF; in byte mode it is one byte further on.
      const std::size_t next = c.byLine ? c.reply.find('\n', at) + 1 : at + 1;
      server.Send(c.reply.substr(at, next - at)).Pause(100);
      at = next;
    }
    TIdTCPClient client;
    client.SetHost("127.0.0.1");
    client.SetPort(server.Start());
    client.SetReadTimeout(500);
    client.ConnectToHost();
    client.ReceiveReply();  // the first reply comes at once
    EXPECT_EQ(client.LastReply().NumericCode(), 220);
    EXPECT_THROW(client.ReceiveReply(), EIdReadTimeout);
    EXPECT_EQ(client.LastReply().NumericCode(), 220);
    client.CloseConnection();
  }
}

// Chunks of 3 bytes mean three receives bring 9 bytes, of which 7 are taken; the timed read then
// pulls the last byte, leaving "789" pending.
TEST_F(Connection, ReadBytesWaitsForTheWholeCount) {
  peer.AddInput("0123456789");
  peer.SetInputChunk(3);
  char bytes[7];
  conn.ReadBytes(bytes, 7);
  EXPECT_EQ(std::string(bytes, 7), "0123456");
  EXPECT_EQ(peer.ReceiveCalls(), 3);
  EXPECT_THROW(conn.ReadLineBy(TDeadline::In(5)), EIdReadTimeout);  // "789" has no LF and nothing more comes
  EXPECT_EQ(conn.PendingInput().Size(), 3);
}

// ReadAll reads until the peer closes and reports its progress as one begin, a single read total
// of all 16 bytes, and one end.
TEST_F(Connection, ReadAllTakesEverythingUntilThePeerCloses) {
  std::vector<std::string> work;
  conn.OnWorkBegin = [&](TIdComponent&, TWorkMode, int32_t) { work.push_back("begin"); };
  conn.OnWork = [&](TIdComponent&, TWorkMode m, int32_t total) {
    work.push_back((m == TWorkMode::wmRead ? "read " : "write ") + std::to_string(total));
  };
  conn.OnWorkEnd = [&](TIdComponent&, TWorkMode) { work.push_back("end"); };
  peer.AddInput("line\r\nmore bytes");
  peer.SetInputChunk(4);
  peer.ClosePeer();
  EXPECT_EQ(conn.ReadAll(), "line\r\nmore bytes");
  EXPECT_EQ(work, (std::vector<std::string>{"begin", "read 16", "end"}));
  EXPECT_EQ(events, (std::vector<std::string>{"Disconnected.", "OnDisconnected"}));
}

// Progress is reported only between WorkStarted and WorkFinished, as a running total of consumed
// bytes: "cde\r\n" brings it to 5 and "f\r\n" to 8.
TEST_F(Connection, ReadProgressCountsConsumedBytesInsideABracket) {
  std::vector<int32_t> totals;
  conn.OnWork = [&](TIdComponent&, TWorkMode m, int32_t total) {
    if (m == TWorkMode::wmRead) totals.push_back(total);
  };
  peer.AddInput("ab\r\ncde\r\nf\r\n");
  conn.ReadLine();  // outside a bracket: not reported
  conn.WorkStarted(TWorkMode::wmRead, 0);
  conn.ReadLine();
  conn.ReadLine();
  conn.WorkFinished(TWorkMode::wmRead);
  EXPECT_EQ(totals, (std::vector<int32_t>{5, 8}));
}

// Each write is sent in full however small the transport's pieces are, so "EHLO x\r\n" takes two
// 4-byte sends. Empty text sends nothing, yet WriteLine("") still sends CR LF, and each send adds
// to the running progress total.
TEST_F(Connection, WritesGoOutWhole) {
  std::vector<int32_t> totals;
  conn.OnWork = [&](TIdComponent&, TWorkMode, int32_t total) { totals.push_back(total); };
  peer.SetSendChunk(4);  // the transport takes at most 4 bytes a call

  conn.WorkStarted(TWorkMode::wmWrite, 0);
  conn.WriteLine("");
  conn.WriteText("");
  conn.WriteText("EHLO x\r\n");
  conn.WriteLines(std::vector<std::string>{"a", "", ".b"});
  conn.WorkFinished(TWorkMode::wmWrite);

  EXPECT_EQ(peer.Sent(), "\r\nEHLO x\r\na\r\n\r\n.b\r\n");
  EXPECT_EQ(peer.SendCalls(), 6);  // 1 + 2 + 1 + 1 + 1
  EXPECT_EQ(totals, (std::vector<int32_t>{2, 6, 10, 13, 15, 19}));
}

// Empty text returns before any check, so it passes with no handler and on a dropped socket, where
// any non-empty write raises.
TEST_F(Connection, EmptyTextSendsNothingAndChecksNothing) {
  conn.InstallHandler(nullptr);
  conn.WriteText("");
  try {
    conn.WriteText("x");
    FAIL();
  } catch (const EIdNotConnected& e) {
    EXPECT_STREQ(e.what(), "Not Connected");
  }

  conn.InstallHandler(&peer);
  conn.DropSocket();
  conn.WriteText("");
  EXPECT_THROW(conn.WriteLine(""), EIdConnClosedGracefully);  // a closed socket counts as closed
  EXPECT_EQ(peer.SendCalls(), 0);
}

// A failed send leaves the stream cut at a point nobody knows: nothing more is written into it,
// and the close reports it as any other.
TEST_F(Connection, FailedSends) {
  // With 2-byte sends and the second one failing, only "QU" goes out, and each listed error breaks
  // the connection in the same way.
  for (int errorNumber : {WSAESHUTDOWN, WSAECONNABORTED, WSAECONNRESET, WSAETIMEDOUT, WSAENOBUFS}) {
    SCOPED_TRACE(errorNumber);
    events.clear();
    TMemoryIOHandler p;
    p.SetSendChunk(2);
    p.FailSend(2, errorNumber);
    conn.InstallHandler(&p);
    try {
      conn.WriteLine("QUIT");
      ADD_FAILURE();
    } catch (const EIdSocketError& e) {
      EXPECT_EQ(e.ErrorNumber, errorNumber);
    }
    EXPECT_FALSE(conn.IsConnected());
    EXPECT_THROW(conn.WriteLine("RSET"), EIdConnClosedGracefully);
    EXPECT_EQ(p.Sent(), "QU");
    conn.CloseConnection();
    EXPECT_EQ(events, (std::vector<std::string>{"Disconnecting.", "OnDisconnected", "Disconnected."}));
    conn.InstallHandler(nullptr);
  }
}

// With 8-byte blocks, each full block goes out as it fills and the remainder waits; SendCommand
// sends that remainder with the command before waiting, so the peer adds its reply only after the
// final dot line.
TEST_F(Connection, WriteBufferSendsFullBlocksAndTheRestBeforeAReplyIsAwaited) {
  conn.SetSendBufferSize(8);
  std::vector<std::string> sends;
  peer.OnSent = [&](TMemoryIOHandler& p, const std::string& bytes) {
    sends.push_back(bytes);
    if (p.Sent().ends_with("\r\n.\r\n")) p.AddInput("250 queued\r\n");  // only then
  };
  conn.OpenWriteBuffer();
  conn.WriteLine("Subject: x");  // 12 bytes: one block goes, 4 wait
  EXPECT_EQ(sends, std::vector<std::string>{"Subject:"});
  conn.WriteLine("");
  conn.WriteText("a body line\r\n");
  // 12 + 2 + 13 = 27 bytes, and 27 % 8 = 3, the "e\r\n" left after three blocks.
  EXPECT_EQ(conn.WriteBufferSize(), (12 + 2 + 13) % 8);
  EXPECT_EQ(conn.SendCommand(".", 250), 250);
  EXPECT_EQ(peer.Sent(), "Subject: x\r\n\r\na body line\r\n.\r\n");
  EXPECT_EQ(sends, (std::vector<std::string>{"Subject:", " x\r\n\r\na ", "body lin", "e\r\n.\r\n"}));
  // The buffer stays open after the command, and only CloseWriteBuffer goes back to direct writes.
  EXPECT_TRUE(conn.WriteBufferOpen());

  conn.CloseWriteBuffer();
  conn.WriteLine("QUIT");  // at once again
  EXPECT_EQ(sends.back(), "QUIT\r\n");
}

// What is gathered goes to the transport in whole blocks, and the rest whenever the data ends:
// before a reply is awaited, at a flush or a close; a cancel drops it.
TEST_F(Connection, WriteBufferSendsWholeBlocksAndTheRestWhenTheDataEnds) {
  TMemoryIOHandler p;
  std::vector<std::string> sends;
  p.OnSent = [&sends](TMemoryIOHandler&, const std::string& bytes) { sends.push_back(bytes); };
  conn.InstallHandler(&p);
  conn.SetSendBufferSize(4);
  using Sends = std::vector<std::string>;
  // Ten bytes in 4-byte blocks send "abcd" and "efgh" at once; what becomes of the last 2 depends
  // on what ends the data.
  struct {
    const char* name;
    std::function<void()> end;  // what ends the data
    Sends sends;
  } cases[] = {
      {"reply awaited", [&] { p.AddInput("250 ok\r\n"); conn.ReadLine(); }, {"abcd", "efgh", "ij"}},
      {"flush", [&] { conn.FlushWriteBuffer(); }, {"abcd", "efgh", "ij"}},
      {"close", [&] { conn.CloseWriteBuffer(); }, {"abcd", "efgh", "ij"}},
      {"cancel", [&] { conn.CancelWriteBuffer(); }, {"abcd", "efgh"}},
  };
  for (const auto& c : cases) {
    sends.clear();
    conn.OpenWriteBuffer();
    conn.WriteText("abcdefghij");
    c.end();
    EXPECT_EQ(sends, c.sends) << c.name;
    conn.CloseWriteBuffer();
    conn.WriteText("x");  // unbuffered again, and never held
    EXPECT_EQ(sends.back(), "x") << c.name;
  }
  conn.InstallHandler(nullptr);
}

// A failed send closes the buffer and drops what it held, while bytes sent before the failure stay
// sent.
TEST_F(Connection, WriteBufferIsDroppedOnAFailedSendAndOnClose) {
  conn.SetSendBufferSize(4);
  peer.FailSend(2, WSAENOBUFS);
  conn.OpenWriteBuffer();
  try {
    conn.WriteText("abcdefghij");
    ADD_FAILURE() << "no error";
  } catch (const EIdSocketError& e) {
    EXPECT_EQ(e.ErrorNumber, WSAENOBUFS);
  }
  EXPECT_FALSE(conn.WriteBufferOpen());
  EXPECT_EQ(conn.WriteBufferSize(), 0);
  EXPECT_EQ(peer.Sent(), "abcd");

  TMemoryIOHandler fresh;
  conn.InstallHandler(&fresh);
  conn.OpenWriteBuffer();
  conn.WriteText("ab");
  // Dropping the socket also closes the buffer, so the next handler gets "x" directly instead of
  // "abx".
  conn.DropSocket();
  TMemoryIOHandler next;
  conn.InstallHandler(&next);
  conn.WriteText("x");
  EXPECT_EQ(next.Sent(), "x");
  EXPECT_FALSE(conn.WriteBufferOpen());
  conn.InstallHandler(nullptr);
}

// 11 bytes in 4-byte pieces take three sends. When the requested 8 bytes exceed the 5 the stream
// holds, the full piece "1234" is sent before the shortfall is found and EIdNoDataToRead is
// raised.
TEST_F(Connection, WriteStreamDataSendsInPiecesOfSendBufferSize) {
  conn.SetSendBufferSize(4);
  TMemoryStream source(std::string("hello world"));
  conn.WriteStreamData(source);
  EXPECT_EQ(peer.Sent(), "hello world");
  EXPECT_EQ(peer.SendCalls(), 3);

  TMemoryStream shortSource(std::string("12345"));
  try {
    conn.WriteStreamData(shortSource, 8);
    FAIL();
  } catch (const EIdNoDataToRead& e) {
    EXPECT_STREQ(e.what(), "No data to read.");
  }
  EXPECT_EQ(peer.Sent(), "hello world1234");  // the full pieces went out before
}

TEST_F(Connection, WriteFileDataSendsTheWholeFile) {
  test::TTempFolder folder;
  // The content includes a NUL byte and is larger than 65536 bytes, so the peer must receive it
  // byte for byte.
  const std::string content = std::string("a\0b\r\n", 5) + Repeat('z', 70000);
  const std::string path = folder.Write("data.bin", content);
  conn.WriteFileData(path);
  EXPECT_EQ(peer.Sent(), content);
  std::remove(path.c_str());

  // Once the file is removed, opening it fails with EFOpenError, whose message begins with the
  // quoted path.
  try {
    conn.WriteFileData(path);
    FAIL();
  } catch (const EFOpenError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Cannot open file \"" + path + "\". ", 0), 0u) << e.what();
  }
}

// ResetInput clears both the pending bytes and the remembered close, so once the handler is linked
// again the connection counts as connected.
TEST_F(Connection, ResetInputForgetsPendingBytesAndThePeerClose) {
  peer.AddInput("partial");
  peer.ClosePeer();
  EXPECT_THROW(conn.ReadLine(), EIdConnClosedGracefully);
  conn.ResetInput();
  EXPECT_EQ(conn.PendingInput().Size(), 0);
  peer.Activate();  // linked again, as by the next connect
  EXPECT_TRUE(conn.IsConnected());
}

// When the handler is destroyed it notifies the connection, which drops its pointer.
TEST_F(Connection, HandlerFreedElsewhereIsForgotten) {
  {
    TMemoryIOHandler other;
    conn.InstallHandler(&other);
    EXPECT_TRUE(conn.IsConnected());
  }
  EXPECT_EQ(conn.IOHandler(), nullptr);
  EXPECT_FALSE(conn.IsConnected());
}

// Exposes the owning install that the TCP client uses.
struct TOwningConnection : TIdTCPConnection {
  using TIdTCPConnection::InstallOwnedHandler;
};

// An owned handler is freed when another handler replaces it and when the connection closes, while
// installing the same pointer again keeps it; each FreeNotification callback counts one
// destruction.
TEST(IdTCPConnectionOwnership, OwnedHandlerIsFreedOnReplaceAndByClose) {
  TOwningConnection c;
  int freed = 0;
  auto owned = std::make_unique<TMemoryIOHandler>();
  owned->FreeNotification(&freed, [&](TIdIOHandler&) { ++freed; });
  c.InstallOwnedHandler(std::move(owned));
  EXPECT_TRUE(c.OwnsHandler());

  c.InstallHandler(c.IOHandler());  // the same handler again: kept
  EXPECT_EQ(freed, 0);

  TMemoryIOHandler plain;
  c.InstallHandler(&plain);
  EXPECT_EQ(freed, 1);
  EXPECT_FALSE(c.OwnsHandler());
  EXPECT_EQ(c.IOHandler(), &plain);

  owned = std::make_unique<TMemoryIOHandler>();
  owned->FreeNotification(&freed, [&](TIdIOHandler&) { ++freed; });
  c.InstallOwnedHandler(std::move(owned));
  c.CloseConnection();
  EXPECT_EQ(freed, 2);
  EXPECT_EQ(c.IOHandler(), nullptr);
  EXPECT_TRUE(plain.IsLinked());  // a handler the connection does not own is left alone
}

}  // namespace
}  // namespace quillet
