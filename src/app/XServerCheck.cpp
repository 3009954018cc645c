#include "app/XServerCheck.h"

#include <arpa/inet.h>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include "platform/Format.h"

namespace quillet {
namespace {

using TSteadyPoint = std::chrono::steady_clock::time_point;

constexpr int XTcpPort = 6000;
constexpr char XSocketFolder[] = "/tmp/.X11-unix/X";
constexpr char MagicCookieName[] = "MIT-MAGIC-COOKIE-1";
// An Xauthority file is a handful of entries; anything larger is not read.
constexpr off_t MaxXauthorityBytes = 1 << 20;
// Enough of a refusal's text for one line.
constexpr std::size_t MaxReasonBytes = 200;

std::string Lookup(const TEnvironmentLookup& environment, const char* name) {
  const char* value = environment ? environment(name) : std::getenv(name);
  return value ? value : "";
}

bool ReadNumber(std::string_view text, int& value) {
  if (text.empty() || text.size() > 5) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return std::from_chars(text.data(), text.data() + text.size(), value).ec == std::errc();
}

// Display and screen of "N" or "N.S".
bool ReadDisplayNumber(std::string_view text, TXDisplayAddress& address) {
  const std::size_t dot = text.find('.');
  if (!ReadNumber(text.substr(0, dot), address.Display)) return false;
  return dot == std::string_view::npos || ReadNumber(text.substr(dot + 1), address.Screen);
}

enum class TWait { Ready, TimedOut, Stopped, Failed };

// Waits for events on fd, or the stop, until deadline.
TWait WaitFor(int fd, short events, const TStopToken& stop, TSteadyPoint deadline) {
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd fds[2] = {{fd, events, 0}, {stop.WakeFd(), POLLIN, 0}};
    const int n = ::poll(fds, stop.WakeFd() >= 0 ? 2 : 1,
                         left.count() > 0 ? static_cast<int>(left.count()) : 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return TWait::Failed;
    if (stop.WakeFd() >= 0 && (fds[1].revents & POLLIN)) return TWait::Stopped;
    if (n == 0) return TWait::TimedOut;
    if (fds[0].revents != 0) return TWait::Ready;
  }
}

// A connected non-blocking socket in fd, or why not.
TWait Connect(const sockaddr* address, socklen_t length, const TStopToken& stop,
              TSteadyPoint deadline, TUniqueFd& fd) {
  fd.Reset(::socket(address->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd.Valid()) return TWait::Failed;
  if (::connect(fd.Get(), address, length) == 0) return TWait::Ready;
  if (errno != EINPROGRESS) return TWait::Failed;
  const TWait wait = WaitFor(fd.Get(), POLLOUT, stop, deadline);
  if (wait != TWait::Ready) return wait;
  int error = 0;
  socklen_t size = sizeof error;
  if (::getsockopt(fd.Get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0)
    return TWait::Failed;
  return TWait::Ready;
}

TWait ConnectUnix(const std::string& path, bool abstract, const TStopToken& stop,
                  TSteadyPoint deadline, TUniqueFd& fd) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::size_t offset = abstract ? 1 : 0;  // an abstract name starts with a NUL
  if (path.size() + offset >= sizeof address.sun_path) return TWait::Failed;
  std::memcpy(address.sun_path + offset, path.data(), path.size());
  const auto length =
      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size() + (abstract ? 0 : 1));
  return Connect(reinterpret_cast<const sockaddr*>(&address), length, stop, deadline, fd);
}

// The first address of host that takes the connection.
TWait ConnectTcp(const std::string& host, int port, const TStopToken& stop,
                 TSteadyPoint deadline, TUniqueFd& fd) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV | AI_ADDRCONFIG;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.empty() ? "localhost" : host.c_str(), std::to_string(port).c_str(),
                    &hints, &found) != 0)
    return TWait::Failed;
  TWait wait = TWait::Failed;
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    wait = Connect(a->ai_addr, a->ai_addrlen, stop, deadline, fd);
    if (wait != TWait::Failed) break;
  }
  ::freeaddrinfo(found);
  return wait;
}

std::string HostName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

// The family and address under which Xauthority keeps the cookie for this connection: the local
// host's name for a local socket or a loopback address, else the peer's address.
std::pair<std::uint16_t, std::string> AuthorityAddress(int fd) {
  sockaddr_storage peer{};
  socklen_t length = sizeof peer;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0 ||
      peer.ss_family == AF_UNIX)
    return {XauFamilyLocal, HostName()};
  if (peer.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(peer).sin_addr;
    const auto* bytes = reinterpret_cast<const char*>(&in);
    if (static_cast<unsigned char>(bytes[0]) == 127) return {XauFamilyLocal, HostName()};
    return {XauFamilyInternet, std::string(bytes, 4)};
  }
  const auto& in6 = reinterpret_cast<const sockaddr_in6&>(peer).sin6_addr;
  const auto* bytes = reinterpret_cast<const char*>(&in6);
  if (IN6_IS_ADDR_LOOPBACK(&in6)) return {XauFamilyLocal, HostName()};
  if (IN6_IS_ADDR_V4MAPPED(&in6)) {
    if (static_cast<unsigned char>(bytes[12]) == 127) return {XauFamilyLocal, HostName()};
    return {XauFamilyInternet, std::string(bytes + 12, 4)};
  }
  return {XauFamilyInternet6, std::string(bytes, 16)};
}

// The Xauthority file's contents: a regular file, opened without blocking, within its limit.
std::string ReadXauthority(const TEnvironmentLookup& environment) {
  std::string path = Lookup(environment, "XAUTHORITY");
  if (path.empty()) {
    const std::string home = Lookup(environment, "HOME");
    if (home.empty()) return {};
    path = home + "/.Xauthority";
  }
  const TUniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  struct stat status {};
  if (!fd.Valid() || ::fstat(fd.Get(), &status) != 0 || !S_ISREG(status.st_mode) ||
      status.st_size > MaxXauthorityBytes)
    return {};
  std::string contents(static_cast<std::size_t>(status.st_size), '\0');
  std::size_t have = 0;
  while (have < contents.size()) {
    const ssize_t n = ::read(fd.Get(), contents.data() + have, contents.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    have += static_cast<std::size_t>(n);
  }
  contents.resize(have);
  return contents;
}

void AppendPadded(std::string& out, std::string_view bytes) {
  out += bytes;
  out.append((4 - bytes.size() % 4) % 4, '\0');
}

// The connection setup request, least significant byte first, protocol 11.0.
std::string SetupRequest(const std::string& cookie) {
  const std::string_view name = cookie.empty() ? "" : MagicCookieName;
  std::string request = {'l', 0, 11, 0, 0, 0,
                         static_cast<char>(name.size() & 0xFF), static_cast<char>(name.size() >> 8),
                         static_cast<char>(cookie.size() & 0xFF), static_cast<char>(cookie.size() >> 8),
                         0, 0};
  AppendPadded(request, name);
  AppendPadded(request, cookie);
  return request;
}

TWait SendAll(int fd, const std::string& bytes, const TStopToken& stop, TSteadyPoint deadline) {
  for (std::size_t sent = 0; sent < bytes.size();) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      const TWait wait = WaitFor(fd, POLLOUT, stop, deadline);
      if (wait != TWait::Ready) return wait;
    } else {
      return TWait::Failed;
    }
  }
  return TWait::Ready;
}

// Reads until reply holds size bytes; Failed when the server closes first.
TWait ReceiveUntil(int fd, std::string& reply, std::size_t size, const TStopToken& stop,
                   TSteadyPoint deadline) {
  while (reply.size() < size) {
    char buffer[512];
    const ssize_t n = ::recv(fd, buffer, std::min(sizeof buffer, size - reply.size()), 0);
    if (n > 0) {
      reply.append(buffer, static_cast<std::size_t>(n));
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      const TWait wait = WaitFor(fd, POLLIN, stop, deadline);
      if (wait != TWait::Ready) return wait;
    } else {
      return TWait::Failed;
    }
  }
  return TWait::Ready;
}

std::string LimitText(int limitMs) {
  return limitMs % 1000 == 0 ? std::to_string(limitMs / 1000) + " s"
                             : std::to_string(limitMs) + " ms";
}

}  // namespace

std::string ShownInLine(std::string value) {
  for (char& c : value)
    if (IsControlByte(c)) c = '?';
  return value;
}

std::optional<TXDisplayAddress> ParseXDisplay(std::string_view display) {
  TXDisplayAddress address;
  const std::size_t colon = display.rfind(':');
  if (display.empty() || colon == std::string_view::npos) return std::nullopt;
  if (!ReadDisplayNumber(display.substr(colon + 1), address)) return std::nullopt;
  std::string_view host = display.substr(0, colon);
  if (host.starts_with('/')) {
    address.Kind = TXDisplayAddress::TKind::SocketPath;
    address.SocketPath = host;
    return address;
  }
  std::string_view protocol;
  if (const std::size_t slash = host.find('/'); slash != std::string_view::npos) {
    protocol = host.substr(0, slash);
    host = host.substr(slash + 1);
  }
  // "host::N" is DECnet.
  if (host.ends_with(':')) return std::nullopt;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  if (protocol == "unix" || (protocol.empty() && (host.empty() || host == "unix"))) {
    if (!protocol.empty() && !host.empty() && host != "unix") return std::nullopt;
    address.Kind = TXDisplayAddress::TKind::Local;
    address.TcpFallback = protocol.empty() && host.empty();
    return address;
  }
  if (!protocol.empty() && protocol != "tcp" && protocol != "inet" && protocol != "inet6")
    return std::nullopt;
  address.Kind = TXDisplayAddress::TKind::Tcp;
  address.Host = host.empty() ? "localhost" : std::string(host);
  return address;
}

std::string FindMagicCookie(std::string_view xauthority, std::uint16_t family,
                            std::string_view address, int display) {
  const std::string number = std::to_string(display);
  std::size_t at = 0;
  const auto read16 = [&](std::uint16_t& value) {
    if (xauthority.size() - at < 2) return false;
    value = static_cast<std::uint16_t>((static_cast<unsigned char>(xauthority[at]) << 8) |
                                       static_cast<unsigned char>(xauthority[at + 1]));
    at += 2;
    return true;
  };
  const auto readCounted = [&](std::string_view& value) {
    std::uint16_t length = 0;
    if (!read16(length) || xauthority.size() - at < length) return false;
    value = xauthority.substr(at, length);
    at += length;
    return true;
  };
  while (at < xauthority.size()) {
    std::uint16_t entryFamily = 0;
    std::string_view entryAddress, entryNumber, name, data;
    if (!read16(entryFamily) || !readCounted(entryAddress) || !readCounted(entryNumber) ||
        !readCounted(name) || !readCounted(data))
      return {};
    const bool forThisServer =
        entryFamily == XauFamilyWild || (entryFamily == family && entryAddress == address);
    if (forThisServer && (entryNumber.empty() || entryNumber == number) && name == MagicCookieName)
      return std::string(data);
  }
  return {};
}

TXServerCheck CheckXServer(const std::string& display, const TEnvironmentLookup& environment,
                           const TStopToken& stop, int limitMs) {
  const std::string server = "the X server of DISPLAY=" + ShownInLine(display);
  const auto fail = [&](TWait wait) {
    switch (wait) {
      case TWait::Stopped: return TXServerCheck{{}, "the program was asked to close"};
      case TWait::TimedOut:
        return TXServerCheck{{}, server + " does not answer within " + LimitText(limitMs)};
      default: return TXServerCheck{{}, server + " does not answer"};
    }
  };
  const std::optional<TXDisplayAddress> address = ParseXDisplay(display);
  if (!address) return fail(TWait::Failed);

  // One limit for every way there and the reply.
  const TSteadyPoint deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  TUniqueFd fd;
  TWait wait = TWait::Failed;
  const int port = XTcpPort + address->Display;
  switch (address->Kind) {
    case TXDisplayAddress::TKind::SocketPath:
      wait = ConnectUnix(address->SocketPath, false, stop, deadline, fd);
      break;
    case TXDisplayAddress::TKind::Tcp:
      wait = ConnectTcp(address->Host, port, stop, deadline, fd);
      break;
    case TXDisplayAddress::TKind::Local: {
      const std::string path = XSocketFolder + std::to_string(address->Display);
      wait = ConnectUnix(path, true, stop, deadline, fd);
      if (wait == TWait::Failed) wait = ConnectUnix(path, false, stop, deadline, fd);
      if (wait == TWait::Failed && address->TcpFallback)
        wait = ConnectTcp("localhost", port, stop, deadline, fd);
      break;
    }
  }
  if (wait != TWait::Ready) return fail(wait);

  const auto [family, authorityAddress] = AuthorityAddress(fd.Get());
  const std::string cookie =
      FindMagicCookie(ReadXauthority(environment), family, authorityAddress, address->Display);
  wait = SendAll(fd.Get(), SetupRequest(cookie), stop, deadline);
  if (wait != TWait::Ready) return fail(wait);

  // The reply's first 8 bytes: success (1), failure (0) with the reason's length in byte 1, or
  // "authenticate" (2); then the rest, in units of 4 bytes.
  std::string reply;
  wait = ReceiveUntil(fd.Get(), reply, 8, stop, deadline);
  if (wait != TWait::Ready) return fail(wait);
  if (reply[0] == 1) return {std::move(fd), {}};

  const std::size_t rest = 4 * (static_cast<unsigned char>(reply[6]) |
                                (static_cast<unsigned char>(reply[7]) << 8));
  // What arrives of the reason in time; a refusal says as much without it.
  ReceiveUntil(fd.Get(), reply, 8 + std::min(rest, MaxReasonBytes), stop, deadline);
  std::string reason = reply.substr(8);
  if (reply[0] == 0) reason.resize(std::min<std::size_t>(reason.size(), static_cast<unsigned char>(reply[1])));
  reason = Trim(reason.substr(0, reason.find('\0')));
  return {{}, server + " refuses the connection" + (reason.empty() ? "" : ": " + ShownInLine(reason))};
}

}  // namespace quillet
