/*
 * Serves scripted X connection setups: the constructor takes the first free loopback port for
 * displays 150 to 399, an eventfd for stopping, and a serving thread. The thread accepts
 * connections one at a time, waits for the client to speak, then sends the scripted pieces with
 * pauses. Every wait also watches the eventfd, which the destructor writes before joining the
 * thread and closing all sockets.
 */
#include "FakeXServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quillet::test {
namespace {

// The longest a connection waits for the client's setup request.
constexpr int RequestWaitMs = 5000;

// Waits at most ms for fd to be readable, or for wake; true for fd.
bool WaitReadable(int fd, int wake, int ms) {
  pollfd p[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
  // False on timeout, on a poll error, or whenever wake is readable even if fd is too, so a stop
  // request always wins.
  return ::poll(p, 2, ms) > 0 && p[1].revents == 0 && p[0].revents != 0;
}

}  // namespace

std::string XSetupSuccessHeader(int units) {
  // The units go in the last two bytes, least significant first: 300 ends the header with 0x2C
  // then 0x01.
  return {1, 0, 11, 0, 0, 0, static_cast<char>(units & 0xFF), static_cast<char>((units >> 8) & 0xFF)};
}

TXSetupAnswer XSetupWhole(int units) {
  // Units count 4 bytes each, so XSetupWhole(2) is the 8 header bytes plus 8 zero bytes.
  return {{XSetupSuccessHeader(units) + std::string(4 * static_cast<std::size_t>(units), '\0')}};
}

TXSetupAnswer XSetupHeaderOnly(int units) { return {{XSetupSuccessHeader(units)}}; }

TFakeXServer::TFakeXServer(std::vector<TXSetupAnswer> answers) : Answers_(std::move(answers)) {
  // The loop stops at the first display whose port both binds and listens.
  for (int n = 150; n < 400 && Display_ < 0; ++n) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(6000 + n));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::listen(fd, 8) == 0) {
      Listen_ = fd;
      Display_ = n;
    } else {
      ::close(fd);
    }
  }
  Wake_ = ::eventfd(0, EFD_CLOEXEC);
  // Without a port, an eventfd or any answer, the thread is not started, so Serve never indexes an
  // empty answer list.
  if (Listen_ >= 0 && Wake_ >= 0 && !Answers_.empty()) Thread_ = std::thread([this] { Serve(); });
}

TFakeXServer::~TFakeXServer() {
  if (Wake_ >= 0) {
    // The eventfd is never read, so once written it stays readable and every later poll in the
    // thread returns at once.
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(Wake_, &one, sizeof one);
  }
  if (Thread_.joinable()) Thread_.join();
  // Connections are closed only here, after the thread has ended, so clients see them open for the
  // server's whole life.
  for (int fd : Open_) ::close(fd);
  for (int fd : {Listen_, Wake_})
    if (fd >= 0) ::close(fd);
}

std::string TFakeXServer::Name() const {
  return Display_ < 0 ? "" : "127.0.0.1:" + std::to_string(Display_);
}

void TFakeXServer::Serve() {
  // Ends when the object goes (Wake_); every wait is bounded by it.
  while (WaitReadable(Listen_, Wake_, -1)) {
    const int connection = ::accept4(Listen_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    Open_.push_back(connection);
    const std::size_t index = static_cast<std::size_t>(Connections_++);
    // Past the end of the list, every connection reuses the last answer.
    Answer(connection, Answers_[std::min(index, Answers_.size() - 1)]);
  }
}

void TFakeXServer::Answer(int connection, const TXSetupAnswer& answer) {
  // The client speaks first; what it says is not looked at.
  char request[512];
  // A client that sends nothing within RequestWaitMs, or closes first, gets no answer.
  if (!WaitReadable(connection, Wake_, RequestWaitMs) ||
      ::recv(connection, request, sizeof request, 0) <= 0)
    return;
  for (std::size_t i = 0; i < answer.Pieces.size(); ++i) {
    if (i > 0 && answer.PauseMs > 0) {
      pollfd wake{Wake_, POLLIN, 0};
      // Any poll result but a timeout, the wake included, abandons the rest of the answer.
      if (::poll(&wake, 1, answer.PauseMs) != 0) return;
    }
    const std::string& piece = answer.Pieces[i];
    if (::send(connection, piece.data(), piece.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(piece.size()))
      return;
  }
  // shutdown rather than close keeps the descriptor in Open_ valid for the destructor.
  if (answer.Close) ::shutdown(connection, SHUT_RDWR);
}

}  // namespace quillet::test
