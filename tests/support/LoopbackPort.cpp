#include "LoopbackPort.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace quillet::test {
namespace {

sockaddr_in LoopbackAddress(int port, const char* address = "127.0.0.1") {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  if (inet_pton(AF_INET, address, &sa.sin_addr) != 1 || (ntohl(sa.sin_addr.s_addr) >> 24) != 127)
    throw std::runtime_error(std::string("not a loopback address: ") + address);
  sa.sin_port = htons(static_cast<uint16_t>(port));
  return sa;
}

int BindLoopback(int fd, const char* address = "127.0.0.1", int port = 0) {
  sockaddr_in sa = LoopbackAddress(port, address);
  if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0)
    throw std::runtime_error(std::string("bind on ") + address + " failed");
  socklen_t len = sizeof sa;
  // With port 0 the kernel picks the port, so it is read back from the socket.
  getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  return ntohs(sa.sin_port);
}

}  // namespace

int ClosedLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  const int port = BindLoopback(fd);
  close(fd);  // bound but never listening: the port is free and refuses connects
  return port;
}

TLoopbackListener::TLoopbackListener(int backlog, const char* address, int port) {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  try {
    port_ = BindLoopback(fd_, address, port);
    if (listen(fd_, backlog) != 0) throw std::runtime_error("listen failed");
  } catch (...) {
    // A throwing constructor gets no destructor call, so the socket is closed here before
    // rethrowing.
    close(fd_);
    throw;
  }
}

TLoopbackListener::~TLoopbackListener() {
  if (fd_ >= 0) close(fd_);
}

int TLoopbackListener::Accept(int timeoutMs) {
  pollfd p{fd_, POLLIN, 0};
  // A timeout or poll error gives -1 without accepting.
  if (poll(&p, 1, timeoutMs) != 1) return -1;
  return accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
}

TFullBacklogListener::TFullBacklogListener(const char* address, int port)
    : listener_(0, address, port) {
  sockaddr_in sa = LoopbackAddress(listener_.Port(), address);
  // Connect until one connect stays in progress: from then on the queue is full.
  for (int i = 0; i < 8; ++i) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    fillers_.push_back(fd);
    connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    pollfd p{fd, POLLOUT, 0};
    // A connect still unfinished after 200 ms is taken as stuck behind a full queue; every filler
    // socket stays open so the queue stays full.
    if (poll(&p, 1, 200) == 0) return;
  }
  // Eight connects that all completed mean the queue never filled.
  throw std::runtime_error("could not fill the accept queue of a loopback listener");
}

TFullBacklogListener::~TFullBacklogListener() {
  for (int fd : fillers_) close(fd);
}

TSilentXServer::TSilentXServer() {
  for (int n = 150; n < 400 && display_ < 0; ++n) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa = LoopbackAddress(6000 + n);
    // This socket listens but is never accepted on, so clients connect and then hear nothing.
    if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 && listen(fd, 4) == 0) {
      fd_ = fd;
      display_ = n;
    } else {
      close(fd);
    }
  }
}

TSilentXServer::~TSilentXServer() {
  if (fd_ >= 0) close(fd_);
}

}  // namespace quillet::test
