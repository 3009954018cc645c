/*
 * Tests the base I/O handler's link state and the socket handler against loopback listeners: send
 * and receive before and after linking, the Nagle option, connect limits, refused connects and
 * write limits. A handler has to be activated before ConnectTo; deactivating unlinks it.
 */
#include "net/IdIOHandlerSocket.h"

#include <chrono>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <vector>

#include "LoopbackPort.h"

namespace quillet {
namespace {

// Activates before connecting, which the handler requires; the timeout is passed to
// TDeadline::InOrNone, and the tests here use 0 and -1 where they want no limit.
void Connect(TIdIOHandlerSocket& h, int port, int timeoutMs) {
  h.Activate();
  h.ConnectTo("127.0.0.1", port, "", 0, 0, 0, TDeadline::InOrNone(timeoutMs));
}

// Reads a TCP option straight from the bound OS socket; a failed getsockopt leaves the value at
// -1, which no test expects.
int TcpOption(TIdIOHandlerSocket& h, int option) {
  int value = -1;
  socklen_t len = sizeof value;
  getsockopt(h.Binding()->OsSocket(), IPPROTO_TCP, option, &value, &len);
  return value;
}

int NoDelay(TIdIOHandlerSocket& h) { return TcpOption(h, TCP_NODELAY); }

TEST(IdIOHandler, BaseHandlerIsLinkedWhileActive) {
  struct TBare : TIdIOHandler {
    bool WaitReadable(const TDeadline&) override { return false; }
    int ReceiveData(void*, int) override { CheckLinked(); return 0; }
    int SendData(const void*, int) override { CheckLinked(); return 0; }
  } h;
  EXPECT_FALSE(h.IsLinked());
  // The base ConnectTo links nothing, so only Activate makes IsLinked true.
  h.ConnectTo("127.0.0.1", 25, "", 0, 0, 0, TDeadline());  // the base connects nothing
  EXPECT_FALSE(h.IsLinked());
  h.Activate();
  EXPECT_TRUE(h.IsLinked());
  h.Deactivate();
  EXPECT_FALSE(h.IsLinked());
}

TEST(IdIOHandlerSocket, UnlinkedHandlerRefusesSendAndReceive) {
  TIdIOHandlerSocket h;
  char byte = 0;
  // Before any activation, waiting reports a graceful close while receiving reports a closed
  // socket.
  EXPECT_THROW(h.WaitReadable(TDeadline()), EIdConnClosedGracefully);  // never activated
  EXPECT_THROW(h.ReceiveData(&byte, 1), EIdClosedSocket);

  test::TLoopbackListener listener;
  Connect(h, listener.Port(), -1);
  EXPECT_TRUE(h.IsLinked());
  EXPECT_EQ(h.SendData("x", 1), 1);
  h.Deactivate();
  EXPECT_FALSE(h.IsLinked());
  try {
    h.SendData("x", 1);
    FAIL();
  } catch (const EIdClosedSocket& e) {
    // The closed-socket error carries the same text as the Disconnected status.
    EXPECT_STREQ(e.what(), "Disconnected.");
  }
  EXPECT_THROW(h.ReceiveData(&byte, 1), EIdClosedSocket);
  EXPECT_THROW(h.WaitReadable(TDeadline::In(0)), EIdConnClosedGracefully);
}

TEST(IdIOHandlerSocket, UseNagleSetsNoDelay) {
  test::TLoopbackListener listener;
  struct {
    const char* name;
    bool useNagle;
    int noDelay;
  } cases[] = {{"default, Nagle on", true, 0}, {"Nagle off", false, 1}};
  for (const auto& c : cases) {
    TIdIOHandlerSocket h;
    EXPECT_TRUE(h.UseNagle());
    // TCP_NODELAY is the inverse of UseNagle: Nagle on gives 0, Nagle off gives 1.
    h.SetUseNagle(c.useNagle);  // not linked yet: applied by the connect
    Connect(h, listener.Port(), -1);
    EXPECT_EQ(NoDelay(h), c.noDelay) << c.name;
    h.SetUseNagle(!c.useNagle);  // linked: applied at once
    EXPECT_EQ(NoDelay(h), 1 - c.noDelay) << c.name;
  }
}

TEST(IdIOHandlerSocket, ConnectWithAndWithoutALimit) {
  test::TLoopbackListener listener;
  for (int timeoutMs : {0, 60000}) {  // none, and a limit
    TIdIOHandlerSocket h;
    Connect(h, listener.Port(), timeoutMs);
    EXPECT_TRUE(h.IsLinked()) << timeoutMs;
    EXPECT_EQ(h.Binding()->RemotePort(), listener.Port()) << timeoutMs;
    // The local port is non-zero, so the connect bound a real local address.
    EXPECT_NE(h.Binding()->Port(), 0) << timeoutMs;
  }
}

// The listener's backlog is full, so the connect never completes and only its 300 ms limit ends
// it.
TEST(IdIOHandlerSocket, ConnectToAPeerThatNeverAnswersEndsAtItsLimit) {
  test::TFullBacklogListener hanging;
  TIdIOHandlerSocket h;
  const auto start = std::chrono::steady_clock::now();
  try {
    Connect(h, hanging.Port(), 300);
    FAIL();
  } catch (const EIdConnectTimeout& e) {
    EXPECT_STREQ(e.what(), "Connect timed out.");
  }
  const auto took = std::chrono::steady_clock::now() - start;
  // 290 rather than 300 leaves room for timer granularity; the 5 s bound shows the limit, not a
  // system default, ended the wait.
  EXPECT_GE(took, std::chrono::milliseconds(290));
  EXPECT_LT(took, std::chrono::seconds(5));
  EXPECT_FALSE(h.IsLinked());
}

TEST(IdIOHandlerSocket, RefusedConnectRaisesItsSocketError) {
  for (int timeoutMs : {0, 5000}) {
    TIdIOHandlerSocket h;
    try {
      Connect(h, test::ClosedLoopbackPort(), timeoutMs);
      FAIL();
    } catch (const EIdSocketError& e) {
      // Whether or not there is a limit, a refused connect raises the socket error 10061 with its
      // system text, not a connect timeout, and leaves the handler unlinked.
      EXPECT_EQ(e.ErrorNumber, 10061);
      EXPECT_STREQ(e.what(), "Socket Error # 10061\r\nConnection refused.");
    }
    EXPECT_FALSE(h.IsLinked());
  }
}

// A send that finds no room waits at most WriteTimeout, then fails at the call with 10060.
TEST(IdIOHandlerSocket, SendThatGetsNoRoomFailsAtTheWriteLimit) {
  test::TLoopbackListener silent;  // never reads
  TIdIOHandlerSocket h;
  Connect(h, silent.Port(), -1);
  h.SetWriteTimeout(200);
  // 256 blocks of 1 MiB are more than the system buffers hold, so one send has to wait and hit the
  // 200 ms limit.
  const std::string block(1 << 20, 'x');
  try {
    for (int i = 0; i < 256; ++i) h.SendData(block.data(), static_cast<int>(block.size()));
    FAIL() << "256 MiB went into a peer that reads nothing";
  } catch (const EIdSocketError& e) {
    EXPECT_EQ(e.ErrorNumber, 10060);
  }
}

}  // namespace
}  // namespace quillet
