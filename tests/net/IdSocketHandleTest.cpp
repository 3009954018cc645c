/*
 * Exercises the socket handle against real loopback sockets: a fresh handle's empty state, a wait
 * on a closed handle, a refused connect followed by a working one, sending and receiving up to end
 * of stream, and local binding by fixed port or by a client port range. Each connect goes through
 * OpenHandleSocket, BindLocal, SetRemote and then ConnectRemote, in that order.
 */
#include "net/IdSocketHandle.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "LoopbackPort.h"
#include "net/IdComponent.h"

namespace quillet {
namespace {

// Members are built in declaration order and torn down in reverse, so user exists before handle
// and outlives it.
struct IdSocketHandle : ::testing::Test {
  TIdComponent user;  // keeps the socket stack
  TIdSocketHandle handle;
};

TEST_F(IdSocketHandle, NewHandleHasNoSocket) {
  EXPECT_EQ(handle.OsSocket(), InvalidSocket);
  EXPECT_FALSE(handle.IsOpen());
  EXPECT_EQ(handle.IP(), "");
  EXPECT_EQ(handle.Port(), 0);
  EXPECT_EQ(handle.ClientPortMin(), 0);
  EXPECT_EQ(handle.ClientPortMax(), 0);
}

// The handle has no socket, so WaitReadable is expected to raise the graceful-close error itself;
// TDeadline() here is a wait with no limit.
TEST_F(IdSocketHandle, WaitOnClosedHandleRaisesWithoutWaiting) {
  try {
    handle.WaitReadable(TDeadline());  // would block for ever if it reached the system
    FAIL();
  } catch (const EIdConnClosedGracefully& e) {
    EXPECT_STREQ(e.what(), "Connection Closed Gracefully.");
  }
}

// After the refusal the same handle is reopened with a new socket, showing that a refused connect
// leaves it usable; 10061 is the number reported for a refused connect, with its text in the
// message.
TEST_F(IdSocketHandle, RefusedConnectGives10061AndNextConnectWorks) {
  handle.OpenHandleSocket(SOCK_STREAM, 0);
  handle.BindLocal();
  // The port must have no listener so that the connect ends in a refusal well within the 5 s
  // deadline.
  handle.SetRemote("127.0.0.1", test::ClosedLoopbackPort());
  try {
    handle.ConnectRemote(TDeadline::In(5000));
    FAIL();
  } catch (const EIdSocketError& e) {
    EXPECT_EQ(e.ErrorNumber, 10061);
    EXPECT_EQ(std::string(e.what()), "Socket Error # 10061\r\nConnection refused.");
  }

  test::TLoopbackListener listener;
  handle.OpenHandleSocket(SOCK_STREAM, 0);
  handle.BindLocal();
  handle.SetRemote("127.0.0.1", listener.Port());
  EXPECT_TRUE(handle.ConnectRemote(TDeadline::In(5000)));
  EXPECT_EQ(handle.IP(), "127.0.0.1");
  // BindLocal ran with port 0, so the system chose the local port and only its being non-zero is
  // checked.
  EXPECT_NE(handle.Port(), 0);
  EXPECT_EQ(handle.RemoteIP(), "127.0.0.1");
  EXPECT_EQ(handle.RemotePort(), listener.Port());
}

TEST_F(IdSocketHandle, SendReceiveAndPeerClose) {
  test::TLoopbackListener listener;
  handle.OpenHandleSocket(SOCK_STREAM, 0);
  handle.BindLocal();
  handle.SetRemote("127.0.0.1", listener.Port());
  ASSERT_TRUE(handle.ConnectRemote(TDeadline::In(5000)));
  const int peer = listener.Accept();
  ASSERT_GE(peer, 0);

  // Nothing has been written yet, so a zero-length deadline gives false at once.
  EXPECT_FALSE(handle.WaitReadable(TDeadline::In(0)));
  ASSERT_EQ(write(peer, "220 hi\r\n", 8), 8);
  EXPECT_TRUE(handle.WaitReadable(TDeadline::In(1000)));
  char buffer[16] = {};
  EXPECT_EQ(handle.ReceiveData(buffer, sizeof buffer), 8);
  // A drained socket gives the negated would-block number as the return value instead of raising.
  EXPECT_EQ(handle.ReceiveData(buffer, sizeof buffer), -WSAEWOULDBLOCK);  // never blocks
  EXPECT_EQ(std::string(buffer, 8), "220 hi\r\n");
  EXPECT_EQ(handle.SendData("QUIT\r\n", 6), 6);
  char got[6];
  ASSERT_EQ(read(peer, got, 6), 6);  // a close with unread data would reset instead

  close(peer);
  EXPECT_TRUE(handle.WaitReadable(TDeadline::In(1000)));  // end of stream is readable
  // A zero return marks the peer's orderly close, distinct from the negative would-block value.
  EXPECT_EQ(handle.ReceiveData(buffer, sizeof buffer), 0);

  const TSocket old = handle.OsSocket();
  // ReleaseSocket marks the handle closed but keeps the socket number; only ResetAddresses(true)
  // clears it together with the local and remote addresses.
  handle.ReleaseSocket();
  EXPECT_FALSE(handle.IsOpen());
  EXPECT_EQ(handle.OsSocket(), old);
  handle.ResetAddresses(true);
  EXPECT_EQ(handle.OsSocket(), InvalidSocket);
  EXPECT_EQ(handle.RemoteIP(), "");
  EXPECT_EQ(handle.IP(), "");
}

// Three ways BindLocal fails, checked in turn on one socket: a fixed port already in use, a range
// whose minimum exceeds its maximum, and a valid range in which every port is busy.
TEST_F(IdSocketHandle, BindFailures) {
  test::TLoopbackListener busy;
  handle.OpenHandleSocket(SOCK_STREAM, 0);
  handle.SetIP("127.0.0.1");

  handle.SetPort(busy.Port());
  EXPECT_THROW(handle.BindLocal(), EIdCouldNotBindSocket);

  // With Port back at 0, BindLocal works from the client port range.
  handle.SetPort(0);
  handle.SetClientPortMin(5000);
  handle.SetClientPortMax(4999);
  try {
    handle.BindLocal();
    FAIL();
  } catch (const EIdInvalidPortRange& e) {
    EXPECT_STREQ(e.what(), "Invalid Port Range (5000 - 4999)");
  }

  // A one-port range holding only the busy port leaves no candidate, so the range error is raised
  // rather than the single-port one.
  handle.SetClientPortMin(busy.Port());
  handle.SetClientPortMax(busy.Port());
  try {
    handle.BindLocal();
    FAIL();
  } catch (const EIdCanNotBindPortInRange& e) {
    EXPECT_EQ(std::string(e.what()),
              "Can not bind in port range (" + std::to_string(busy.Port()) + " - " +
                  std::to_string(busy.Port()) + ")");
  }
}

// The top port of the range is busy and the one below is known to be free, so landing on below
// rather than on below - 5 shows that the search runs downward.
TEST_F(IdSocketHandle, BindInRangeGoesDownFromTheTopPort) {
  // The range's top port is taken, so the search goes down to the one below it.
  for (int tries = 0; tries < 20; ++tries) {
    test::TLoopbackListener busy;
    const int below = busy.Port() - 1;
    // A separate probe handle proves the port below is free by binding it, then lets it go with
    // ReleaseSocket before the range bind.
    TIdSocketHandle probe;
    probe.OpenHandleSocket(SOCK_STREAM, 0);
    probe.SetIP("127.0.0.1");
    probe.SetPort(below);
    try {
      probe.BindLocal();
    } catch (const EIdCouldNotBindSocket&) {
      continue;  // the port below is in use too; try another pair
    }
    probe.ReleaseSocket();

    handle.OpenHandleSocket(SOCK_STREAM, 0);
    handle.SetIP("127.0.0.1");
    handle.SetClientPortMin(below - 5);
    handle.SetClientPortMax(busy.Port());
    handle.BindLocal();
    EXPECT_EQ(handle.Port(), below);
    return;
  }
  FAIL() << "found no free port below a busy one in 20 tries";
}

}  // namespace
}  // namespace quillet
