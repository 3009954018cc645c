#include "net/IdIOHandlerSocket.h"

#include <chrono>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <thread>
#include <vector>

#include "LoopbackPort.h"

namespace quillet {
namespace {

// Records each sleep of the timed connect. With realMs 0 it does not sleep at all, so a
// wait of any length passes at once.
class TRecordingClock final : public TClock {
 public:
  explicit TRecordingClock(int realMs = 0) : realMs_(realMs) {}
  TDateTime Now() override { return 0; }
  TDateTime MonotonicNow() override { return 1; }
  void Sleep(int milliseconds) override {
    sleeps.push_back(milliseconds);
    if (realMs_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(realMs_));
  }
  std::vector<int> sleeps;

 private:
  int realMs_;
};

// Exposes the timed connect for a remote address that only the connect thread looks at.
struct TTestHandler : TIdIOHandlerSocket {
  using TIdIOHandlerSocket::ConnectWithTimeout;
};

void Connect(TIdIOHandlerSocket& h, int port, int timeoutMs) {
  h.Activate();
  h.ConnectTo("127.0.0.1", port, "", 0, 0, 0, timeoutMs);
}

int TcpOption(TIdIOHandlerSocket& h, int option) {
  int value = -1;
  socklen_t len = sizeof value;
  getsockopt(h.Binding()->OsSocket(), IPPROTO_TCP, option, &value, &len);
  return value;
}

int NoDelay(TIdIOHandlerSocket& h) { return TcpOption(h, TCP_NODELAY); }

TEST(IdIOHandler, BaseHandlerIsLinkedWhileActive) {
  struct TBare : TIdIOHandler {
    bool WaitReadable(int) override { return false; }
    int ReceiveData(void*, int) override { CheckLinked(); return 0; }
    int SendData(const void*, int) override { CheckLinked(); return 0; }
  } h;
  EXPECT_FALSE(h.IsLinked());
  h.ConnectTo("127.0.0.1", 25, "", 0, 0, 0, -1);  // the base connects nothing
  EXPECT_FALSE(h.IsLinked());
  h.Activate();
  EXPECT_TRUE(h.IsLinked());
  h.Deactivate();
  EXPECT_FALSE(h.IsLinked());
}

TEST(IdIOHandlerSocket, UnlinkedHandlerRefusesSendAndReceive) {
  TIdIOHandlerSocket h;
  char byte = 0;
  EXPECT_THROW(h.WaitReadable(-2), EIdConnClosedGracefully);  // never activated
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
    EXPECT_STREQ(e.what(), "Disconnected.");
  }
  EXPECT_THROW(h.ReceiveData(&byte, 1), EIdClosedSocket);
  EXPECT_THROW(h.WaitReadable(0), EIdConnClosedGracefully);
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
    h.SetUseNagle(c.useNagle);  // not linked yet: applied by the connect
    Connect(h, listener.Port(), -1);
    EXPECT_EQ(NoDelay(h), c.noDelay) << c.name;
    h.SetUseNagle(!c.useNagle);  // linked: applied at once
    EXPECT_EQ(NoDelay(h), 1 - c.noDelay) << c.name;
  }
}

TEST(IdIOHandlerSocket, BulkSendsGoAtOnceAndThenUseNagleHoldsAgain) {
  test::TLoopbackListener listener;
  for (const bool useNagle : {true, false}) {
    TIdIOHandlerSocket h;
    h.SetUseNagle(useNagle);
    h.SetBulkSends(true);  // no socket yet: nothing to do, and no error
    Connect(h, listener.Port(), -1);
    EXPECT_EQ(NoDelay(h), useNagle ? 0 : 1) << useNagle;
    h.SetBulkSends(true);
    EXPECT_EQ(NoDelay(h), 1) << useNagle;
    h.SetBulkSends(false);
    EXPECT_EQ(NoDelay(h), useNagle ? 0 : 1) << useNagle;
    EXPECT_EQ(TcpOption(h, TCP_CORK), 0) << useNagle;
  }
}

TEST(IdIOHandlerSocket, ConnectWithoutLimitUsesNoThread) {
  test::TLoopbackListener listener;
  for (int timeoutMs : {-1, 0}) {
    TIdIOHandlerSocket h;
    TRecordingClock clock;
    h.SetClock(&clock);
    Connect(h, listener.Port(), timeoutMs);
    EXPECT_TRUE(h.IsLinked()) << timeoutMs;
    EXPECT_TRUE(clock.sleeps.empty()) << timeoutMs;
  }
}

TEST(IdIOHandlerSocket, TimedConnectSleepsIn125msSteps) {
  test::TFullBacklogListener hanging;
  struct {
    const char* name;
    int timeoutMs;
    std::vector<int> sleeps;
  } cases[] = {
      {"1000 ms: seven steps and a last 125", 1000, {125, 125, 125, 125, 125, 125, 125, 125}},
      {"300 ms: two steps and the rest", 300, {125, 125, 50}},
      {"125 ms: one sleep", 125, {125}},
      {"100 ms: one sleep", 100, {100}},
  };
  for (const auto& c : cases) {
    TIdIOHandlerSocket h;
    TRecordingClock clock;
    h.SetClock(&clock);
    try {
      Connect(h, hanging.Port(), c.timeoutMs);
      ADD_FAILURE() << c.name;
    } catch (const EIdConnectTimeout& e) {
      EXPECT_STREQ(e.what(), "Connect timed out.") << c.name;
    }
    EXPECT_EQ(clock.sleeps, c.sleeps) << c.name;
    EXPECT_FALSE(h.IsLinked()) << c.name;
  }
}

TEST(IdIOHandlerSocket, TimedConnectEndsWhenTheThreadFinishes) {
  test::TLoopbackListener listener;
  for (int timeoutMs : {-2, 60000}) {
    TIdIOHandlerSocket h;
    TRecordingClock clock(1);
    h.SetClock(&clock);
    Connect(h, listener.Port(), timeoutMs);
    EXPECT_TRUE(h.IsLinked()) << timeoutMs;
    EXPECT_EQ(h.Binding()->RemotePort(), listener.Port()) << timeoutMs;
    ASSERT_GE(clock.sleeps.size(), 2u) << timeoutMs;
    EXPECT_EQ(clock.sleeps.back(), 0) << timeoutMs;  // no rest is slept once it finished
    clock.sleeps.pop_back();
    for (int ms : clock.sleeps) EXPECT_EQ(ms, 125) << timeoutMs;
  }
}

TEST(IdIOHandlerSocket, TimedConnectFailures) {
  TIdIOHandlerSocket h;
  try {
    Connect(h, test::ClosedLoopbackPort(), 5000);
    FAIL();
  } catch (const EIdSocketError& e) {  // the thread's socket error, number and text
    EXPECT_EQ(e.ErrorNumber, 10061);
    EXPECT_STREQ(e.what(), "Socket Error # 10061\r\nConnection refused.");
  }

  TTestHandler other;
  other.Activate();
  other.Binding()->OpenHandleSocket(SOCK_STREAM, 0);
  other.Binding()->SetRemote("no.address", 25);
  try {
    other.ConnectWithTimeout(5000);
    FAIL();
  } catch (const EIdConnectException& e) {
    EXPECT_STREQ(e.what(), "no.address is not a valid IP address.");
  }
}

// The number Linux gives a connect whose socket is shut down under it counts as the end of a
// timed-out connect only when the time-out did it; otherwise it is the connect's own failure,
// which must not pass for a connection.
TEST(IdConnectThread, ShutdownUnderABlockedConnectIsAFailureUnlessCancelled) {
  TIdComponent user;  // keeps the socket stack
  test::TFullBacklogListener hanging;
  for (const bool cancelled : {true, false}) {
    SCOPED_TRACE(cancelled ? "cancelled" : "not cancelled");
    TIdSocketHandle handle;
    handle.OpenHandleSocket(SOCK_STREAM, 0);
    handle.SetRemote("127.0.0.1", hanging.Port());
    TIdConnectThread thread(handle);
    thread.Start();

    tcp_info info{};
    for (int i = 0; i < 400 && info.tcpi_state != TCP_SYN_SENT; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      socklen_t len = sizeof info;
      getsockopt(handle.OsSocket(), IPPROTO_TCP, TCP_INFO, &info, &len);
    }
    ASSERT_EQ(info.tcpi_state, TCP_SYN_SENT);
    EXPECT_FALSE(thread.Finished());

    if (cancelled) thread.Cancel();
    shutdown(handle.OsSocket(), SHUT_RDWR);
    thread.WaitFor();
    EXPECT_TRUE(thread.Finished());
    EXPECT_EQ(thread.Failed(), !cancelled);
    EXPECT_EQ(thread.FailureNumber(), cancelled ? 0 : WSAECONNRESET);
    EXPECT_EQ(thread.FailureText().rfind("Socket Error # 10054", 0) == 0, !cancelled)
        << thread.FailureText();
  }
}

}  // namespace
}  // namespace quillet
