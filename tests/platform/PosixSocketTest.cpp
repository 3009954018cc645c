/*
 * Checks the POSIX socket layer's error numbering and waiting: errno and lookup errors map to
 * socket-layer numbers, a failed call returns its number negated, and SockWait trims its read and
 * write lists to the ready sockets and ends early once a wake descriptor is readable. The sockets
 * come from socketpair, pipe, and a loopback port that nothing listens on.
 */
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
  // Each errno must map to the number beside it in the table.
  for (const auto& c : cases) EXPECT_EQ(MapErrno(c.err), c.number) << "errno " << c.err;
  EXPECT_EQ(MapLookupError(EAI_NONAME), WSAHOST_NOT_FOUND);
}

TEST(PosixSocket, FailedCallCarriesItsMappedNumber) {
  const TSocket s = SockCreate(SOCK_STREAM, 0);
  ASSERT_GE(s, 0);
  // Non-blocking: even a local connect is under way first, and its end shows in SO_ERROR.
  const int started =
      SockConnect(s, {127, 0, 0, 1}, static_cast<uint16_t>(test::ClosedLoopbackPort()));
  if (started != -WSAECONNREFUSED) {
    EXPECT_EQ(started, -WSAEINPROGRESS);
    std::vector<TSocket> writable{s};
    EXPECT_EQ(SockWait(nullptr, &writable, nullptr, 5000), 1);
    int error = 0;
    EXPECT_EQ(SockGetOption(s, SOL_SOCKET, SO_ERROR, &error, sizeof error), 0);
    EXPECT_EQ(MapErrno(error), WSAECONNREFUSED);
  }
  SockClose(s);
  // Sending on the closed socket returns -WSAEBADF; SockFailed and SockErrorNumber read the
  // negated form, and a positive 5 is no error, giving 0.
  EXPECT_EQ(SockSend(s, "x", 1), -WSAEBADF);
  EXPECT_TRUE(SockFailed(-WSAEBADF));
  EXPECT_EQ(SockErrorNumber(-WSAEBADF), WSAEBADF);
  EXPECT_EQ(SockErrorNumber(5), 0);
}

TEST(PosixSocket, WaitReducesListsToReadySockets) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  std::vector<TSocket> readList{pair[0], pair[1]};
  // With timeout 0 and nothing to read, the result is 0 and the list is emptied.
  EXPECT_EQ(SockWait(&readList, nullptr, nullptr, 0), 0);
  EXPECT_TRUE(readList.empty());

  ASSERT_EQ(write(pair[1], "x", 1), 1);
  readList = {pair[0], pair[1]};
  std::vector<TSocket> writeList{pair[0]};
  // After one byte into pair[1], only pair[0] is readable and it is writable too; the result, 2,
  // counts ready entries across both lists.
  EXPECT_EQ(SockWait(&readList, &writeList, nullptr, 1000), 2);
  EXPECT_EQ(readList, std::vector<TSocket>{pair[0]});
  EXPECT_EQ(writeList, std::vector<TSocket>{pair[0]});
  close(pair[0]);
  close(pair[1]);
}

TEST(PosixSocket, WaitEndsWhenTheWakeDescriptorIsReadable) {
  int pair[2], wake[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  ASSERT_EQ(pipe(wake), 0);
  std::vector<TSocket> readList{pair[0]};
  // A wake descriptor with nothing to read does not end the wait.
  EXPECT_EQ(SockWait(&readList, nullptr, nullptr, 0, wake[0]), 0);
  ASSERT_EQ(write(wake[1], "x", 1), 1);
  readList = {pair[0]};
  EXPECT_EQ(SockWait(&readList, nullptr, nullptr, -2, wake[0]), SockWoken);  // not for ever
  // The wake wins over a socket that is ready as well.
  ASSERT_EQ(write(pair[1], "y", 1), 1);
  readList = {pair[0]};
  EXPECT_EQ(SockWait(&readList, nullptr, nullptr, -2, wake[0]), SockWoken);
  for (int fd : {pair[0], pair[1], wake[0], wake[1]}) close(fd);
}

}  // namespace
}  // namespace quillet
