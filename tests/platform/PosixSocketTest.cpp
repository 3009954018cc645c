#include "platform/PosixSocket.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include "LoopbackPort.h"

namespace quillet {
namespace {

TEST(PosixSocket, MapsErrnoToSocketLayerNumbers) {
  struct {
    int err;
    int number;
  } cases[] = {
      {ECONNREFUSED, 10061}, {ETIMEDOUT, 10060}, {EHOSTUNREACH, 10065}, {ENETUNREACH, 10051},
      {ECONNRESET, 10054},   {ECONNABORTED, 10053}, {EPIPE, 10058},    {EADDRINUSE, 10048},
      {EBADF, 10009},        {ENOTSOCK, 10038},  {EINTR, 10004},        {EAGAIN, 10035},
  };
  for (const auto& c : cases) EXPECT_EQ(MapErrno(c.err), c.number) << "errno " << c.err;
  EXPECT_EQ(MapLookupError(EAI_NONAME), WSAHOST_NOT_FOUND);
}

TEST(PosixSocket, FailedCallKeepsMappedNumber) {
  const TSocket s = SockCreate(SOCK_STREAM, 0);
  ASSERT_NE(s, InvalidSocket);
  EXPECT_EQ(SockConnect(s, {127, 0, 0, 1}, static_cast<uint16_t>(test::ClosedLoopbackPort())), -1);
  EXPECT_EQ(SocketLastError(), WSAECONNREFUSED);
  SockClose(s);
  EXPECT_EQ(SockSend(s, "x", 1), -1);
  EXPECT_EQ(SocketLastError(), WSAEBADF);
}

TEST(PosixSocket, WaitReducesListsToReadySockets) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  std::vector<TSocket> readList{pair[0], pair[1]};
  EXPECT_EQ(SockWait(&readList, nullptr, nullptr, 0), 0);
  EXPECT_TRUE(readList.empty());

  ASSERT_EQ(write(pair[1], "x", 1), 1);
  readList = {pair[0], pair[1]};
  std::vector<TSocket> writeList{pair[0]};
  EXPECT_EQ(SockWait(&readList, &writeList, nullptr, 1000), 2);
  EXPECT_EQ(readList, std::vector<TSocket>{pair[0]});
  EXPECT_EQ(writeList, std::vector<TSocket>{pair[0]});
  close(pair[0]);
  close(pair[1]);
}

}  // namespace
}  // namespace quillet
