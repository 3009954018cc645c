/*
 * Checks that an X server answers before the toolkit connects to it. The DISPLAY value is parsed
 * into a socket path, a local display or a TCP host. The code connects by the matching route,
 * finds the connection's cookie in the Xauthority file, sends the setup request and reads the
 * reply. Every step shares one deadline and the run's stop. On success the caller gets the
 * connected descriptor, and otherwise a one-line reason.
 */
#include "app/XServerCheck.h"

#include <arpa/inet.h>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include "net/IdDetachedWork.h"
#include "net/IdException.h"
#include "net/IdStack.h"
#include "platform/AtomicFile.h"
#include "platform/Deadline.h"
#include "platform/Format.h"
#include "platform/PosixSocket.h"

namespace quillet {
namespace {

// The server's port is this base plus the display number, so display 2 listens on 6002.
constexpr int XTcpPort = 6000;
// The display number is appended to this prefix, so ":1" uses "/tmp/.X11-unix/X1", tried first as
// an abstract name and then as a file.
constexpr char XSocketFolder[] = "/tmp/.X11-unix/X";
constexpr char MagicCookieName[] = "MIT-MAGIC-COOKIE-1";
// An Xauthority file is a handful of entries; anything larger is not read.
constexpr std::size_t MaxXauthorityBytes = 1 << 20;
// Enough of a refusal's text for one line.
constexpr std::size_t MaxReasonBytes = 200;

// Only 1 to 5 decimal digits are accepted, so signs, spaces and empty text fail; the largest
// value, 99999, fits an int.
bool ReadNumber(std::string_view text, int& value) {
  if (text.empty() || text.size() > 5) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return std::from_chars(text.data(), text.data() + text.size(), value).ec == std::errc();
}

// Display and screen of "N" or "N.S".
bool ReadDisplayNumber(std::string_view text, TXDisplayAddress& address) {
  // "1.2" gives display 1 and screen 2, while "0" leaves Screen as it was. "1." fails because the
  // screen text is empty.
  const std::size_t dot = text.find('.');
  if (!ReadNumber(text.substr(0, dot), address.Display)) return false;
  return dot == std::string_view::npos || ReadNumber(text.substr(dot + 1), address.Screen);
}

enum class TWait { Ready, TimedOut, Stopped, Failed };

// Waits until fd is readable (or writable), or the stop, until deadline.
TWait WaitFor(int fd, bool forWrite, const TStopToken& stop, const TDeadline& deadline) {
  std::vector<TSocket> ready{fd};
  const int n = SockWait(forWrite ? nullptr : &ready, forWrite ? &ready : nullptr, nullptr,
                         deadline.LeftMs(), stop.WakeFd());
  if (n == SockWoken) return TWait::Stopped;
  if (n > 0) return TWait::Ready;
  // A zero result only means a timeout once the deadline has passed; zero before the deadline, or
  // an error, counts as Failed.
  return n == 0 && deadline.Passed() ? TWait::TimedOut : TWait::Failed;
}

// A connected non-blocking socket in fd, or why not.
TWait Connect(const sockaddr* address, socklen_t length, const TStopToken& stop,
              const TDeadline& deadline, TUniqueFd& fd) {
  // The socket is non-blocking so that a slow connect can be waited for under the deadline and the
  // stop.
  fd.Reset(::socket(address->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd.Valid()) return TWait::Failed;
  if (::connect(fd.Get(), address, length) == 0) return TWait::Ready;
  if (errno != EINPROGRESS) return TWait::Failed;
  const TWait wait = WaitFor(fd.Get(), true, stop, deadline);
  if (wait != TWait::Ready) return wait;
  int error = 0;
  socklen_t size = sizeof error;
  // The socket also becomes writable when the connect is refused, so SO_ERROR decides whether the
  // connection succeeded.
  if (::getsockopt(fd.Get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0)
    return TWait::Failed;
  return TWait::Ready;
}

TWait ConnectUnix(const std::string& path, bool abstract, const TStopToken& stop,
                  const TDeadline& deadline, TUniqueFd& fd) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::size_t offset = abstract ? 1 : 0;  // an abstract name starts with a NUL
  // Names that do not fit are refused while one byte of sun_path stays free, which holds the
  // terminating NUL of a file path.
  if (path.size() + offset >= sizeof address.sun_path) return TWait::Failed;
  std::memcpy(address.sun_path + offset, path.data(), path.size());
  // A file path counts its zeroed terminating NUL; an abstract name counts its leading NUL but no
  // terminator. So "/tmp/.X11-unix/X0" (17 bytes) gives offsetof plus 18 either way.
  const auto length =
      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size() + (abstract ? 0 : 1));
  return Connect(reinterpret_cast<const sockaddr*>(&address), length, stop, deadline, fd);
}

// What the resolver found; kept by the lookup's thread as long as it runs.
struct TLookup {
  // The lambda holds a copy of the shared_ptr, so when a stop ends the wait early the result is
  // freed only after the detached lookup finishes.
  addrinfo* Found = nullptr;
  ~TLookup() {
    if (Found) ::freeaddrinfo(Found);
  }
};

// The first address of host that takes the connection.
TWait ConnectTcp(const std::string& host, int port, const TStopToken& stop,
                 const TDeadline& deadline, TUniqueFd& fd) {
  // The resolver has its own limits, but cannot be stopped: it runs on a thread of its own, so
  // that a stop ends the wait for it.
  auto lookup = std::make_shared<TLookup>();
  try {
    // The lookup is passed a default TDeadline rather than the check's deadline; only the stop
    // ends this wait early, through EIdAttemptStopped.
    RunDetachedWithin(
        [lookup, name = host.empty() ? std::string("localhost") : host, port] {
          addrinfo hints{};
          hints.ai_family = AF_UNSPEC;
          hints.ai_socktype = SOCK_STREAM;
          // The service is the numeric port, and AI_ADDRCONFIG keeps to the address families the
          // host has configured.
          hints.ai_flags = AI_NUMERICSERV | AI_ADDRCONFIG;
          // A failed lookup leaves Found null, so no address is tried and the result stays Failed.
          if (::getaddrinfo(name.c_str(), std::to_string(port).c_str(), &hints, &lookup->Found) != 0)
            lookup->Found = nullptr;
        },
        TDeadline(), stop);
  } catch (const EIdAttemptStopped&) {
    return TWait::Stopped;
  } catch (const std::exception&) {
    return TWait::Failed;
  }
  TWait wait = TWait::Failed;
  // Only Failed moves on to the next address; a timeout or stop on one address ends the whole
  // attempt.
  for (const addrinfo* a = lookup->Found; a != nullptr; a = a->ai_next) {
    wait = Connect(a->ai_addr, a->ai_addrlen, stop, deadline, fd);
    if (wait != TWait::Failed) break;
  }
  return wait;
}

// The family and address under which Xauthority keeps the cookie for this connection: the local
// host's name for a local socket or a loopback address, else the peer's address.
std::pair<std::uint16_t, std::string> AuthorityAddress(int fd) {
  // If getpeername fails, or the peer is a local socket, the entry is looked up by this host's
  // name.
  sockaddr_storage peer{};
  socklen_t length = sizeof peer;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0 ||
      peer.ss_family == AF_UNIX)
    return {XauFamilyLocal, SockHostName()};
  if (peer.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(peer).sin_addr;
    const auto* bytes = reinterpret_cast<const char*>(&in);
    // Any 127.x.y.z peer counts as local; other IPv4 peers are looked up by their 4 raw address
    // bytes.
    if (static_cast<unsigned char>(bytes[0]) == 127) return {XauFamilyLocal, SockHostName()};
    return {XauFamilyInternet, std::string(bytes, 4)};
  }
  const auto& in6 = reinterpret_cast<const sockaddr_in6&>(peer).sin6_addr;
  const auto* bytes = reinterpret_cast<const char*>(&in6);
  if (IN6_IS_ADDR_LOOPBACK(&in6)) return {XauFamilyLocal, SockHostName()};
  if (IN6_IS_ADDR_V4MAPPED(&in6)) {
    // In an IPv4-mapped address the IPv4 bytes are the last four, so byte 12 is its first octet.
    if (static_cast<unsigned char>(bytes[12]) == 127) return {XauFamilyLocal, SockHostName()};
    return {XauFamilyInternet, std::string(bytes + 12, 4)};
  }
  return {XauFamilyInternet6, std::string(bytes, 16)};
}

// The Xauthority file's contents; empty when there is none that can be read (no cookie then).
std::string ReadXauthority(const TEnvironmentLookup& environment) {
  std::string path = EnvironmentValue(environment, "XAUTHORITY");
  if (path.empty()) {
    const std::string home = EnvironmentValue(environment, "HOME");
    if (home.empty()) return {};
    path = home + "/.Xauthority";
  }
  try {
    // No file, an unreadable file or one over the size limit all give empty text, so
    // FindMagicCookie finds no cookie.
    return ReadFileBytes(path, MaxXauthorityBytes).value_or("");
  } catch (const std::exception&) {
    return {};
  }
}

void AppendPadded(std::string& out, std::string_view bytes) {
  out += bytes;
  // Pads to a multiple of 4: 18 bytes get 2 zero bytes, while 16 or 0 get none.
  out.append((4 - bytes.size() % 4) % 4, '\0');
}

// The connection setup request, least significant byte first, protocol 11.0.
std::string SetupRequest(const std::string& cookie) {
  // Without a cookie, both lengths are 0 and the request carries no authorization at all.
  const std::string_view name = cookie.empty() ? "" : MagicCookieName;
  // The 12-byte header holds the byte order, an unused byte, major version 11 and minor version 0,
  // the name and data lengths (low byte first) and two unused bytes. With an 18-byte name and a
  // 16-byte cookie, the request is 12 + 20 + 16 = 48 bytes.
  std::string request = {'l', 0, 11, 0, 0, 0,
                         static_cast<char>(name.size() & 0xFF), static_cast<char>(name.size() >> 8),
                         static_cast<char>(cookie.size() & 0xFF), static_cast<char>(cookie.size() >> 8),
                         0, 0};
  AppendPadded(request, name);
  AppendPadded(request, cookie);
  return request;
}

TWait SendAll(int fd, const std::string& bytes, const TStopToken& stop, const TDeadline& deadline) {
  for (std::size_t sent = 0; sent < bytes.size();) {
    // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE; a send of 0 bytes
    // is treated as Failed.
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      const TWait wait = WaitFor(fd, true, stop, deadline);
      if (wait != TWait::Ready) return wait;
    } else {
      return TWait::Failed;
    }
  }
  return TWait::Ready;
}

// Reads until reply holds size bytes; Failed when the server closes first.
TWait ReceiveUntil(int fd, std::string& reply, std::size_t size, const TStopToken& stop,
                   const TDeadline& deadline) {
  while (reply.size() < size) {
    char buffer[4096];
    // Each recv asks only for the bytes still missing, so nothing past size is consumed, and 0
    // (the peer closed) returns Failed.
    const ssize_t n = ::recv(fd, buffer, std::min(sizeof buffer, size - reply.size()), 0);
    if (n > 0) {
      reply.append(buffer, static_cast<std::size_t>(n));
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      const TWait wait = WaitFor(fd, false, stop, deadline);
      if (wait != TWait::Ready) return wait;
    } else {
      return TWait::Failed;
    }
  }
  return TWait::Ready;
}

}  // namespace

std::string ShownInLine(std::string value) {
  // Each byte that IsControlByte accepts becomes '?', so "a\nb" is shown as "a?b".
  for (char& c : value)
    if (IsControlByte(c)) c = '?';
  return value;
}

std::optional<TXDisplayAddress> ParseXDisplay(std::string_view display) {
  TXDisplayAddress address;
  // The last colon is used, so colons inside an IPv6 host stay in the host: "[::1]:0" gives host
  // "::1" once the brackets are removed.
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
  // ":0" is Local with a TCP fallback. "unix:0" and "unix/:0" are Local without one, and
  // "unix/other:0" is refused at the next line.
  if (protocol == "unix" || (protocol.empty() && (host.empty() || host == "unix"))) {
    if (!protocol.empty() && !host.empty() && host != "unix") return std::nullopt;
    address.Kind = TXDisplayAddress::TKind::Local;
    address.TcpFallback = protocol.empty() && host.empty();
    return address;
  }
  if (!protocol.empty() && protocol != "tcp" && protocol != "inet" && protocol != "inet6")
    return std::nullopt;
  address.Kind = TXDisplayAddress::TKind::Tcp;
  // An empty host after a protocol, as in "tcp/:0", means localhost.
  address.Host = host.empty() ? "localhost" : std::string(host);
  return address;
}

std::string FindMagicCookie(std::string_view xauthority, std::uint16_t family,
                            std::string_view address, int display) {
  const std::string number = std::to_string(display);
  std::size_t at = 0;
  // Xauthority stores counts most significant byte first. The size test cannot underflow, because
  // at never passes the size.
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
  // Each entry holds a family, address, display number, auth name and data. The first matching
  // entry wins, and a truncated entry ends the search with no cookie.
  while (at < xauthority.size()) {
    std::uint16_t entryFamily = 0;
    std::string_view entryAddress, entryNumber, name, data;
    if (!read16(entryFamily) || !readCounted(entryAddress) || !readCounted(entryNumber) ||
        !readCounted(name) || !readCounted(data))
      return {};
    // A wild-family entry matches any server, and an entry with an empty display number matches
    // any display.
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
        return TXServerCheck{{}, server + " does not answer within " + DurationText(limitMs)};
      default: return TXServerCheck{{}, server + " does not answer"};
    }
  };
  const std::optional<TXDisplayAddress> address = ParseXDisplay(display);
  // A DISPLAY that cannot be parsed is reported like a server that does not answer.
  if (!address) return fail(TWait::Failed);

  // One limit for every way there and the reply.
  const TDeadline deadline = TDeadline::In(limitMs);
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
      // A local display tries the abstract socket, then the socket file, then TCP to localhost,
      // but TCP only for the ":N" form. A stop or timeout skips the remaining routes.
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
  // Bytes 6 and 7 give the length of the rest in 4-byte units, low byte first: 0x02, 0x01 means 4
  // × 258 = 1032 more bytes, 1040 in all.
  const std::size_t rest = 4 * (static_cast<unsigned char>(reply[6]) |
                                (static_cast<unsigned char>(reply[7]) << 8));
  if (reply[0] == 1) {
    // The toolkit's connect waits without a limit for the whole of it: a server that sends the
    // header and stops there would hold the window's start for ever.
    wait = ReceiveUntil(fd.Get(), reply, 8 + rest, stop, deadline);
    if (wait != TWait::Ready) return fail(wait);
    // On success the descriptor goes to the caller, which is how the caller later gets this
    // display check's connection.
    return {std::move(fd), {}};
  }

  // What arrives of the reason in time; a refusal says as much without it.
  ReceiveUntil(fd.Get(), reply, 8 + std::min(rest, MaxReasonBytes), stop, deadline);
  std::string reason = reply.substr(8);
  // For a failure, byte 1 limits the reason: a value of 12 keeps at most 12 bytes. For other
  // non-success codes, only the first NUL and the trim cut the text.
  if (reply[0] == 0) reason.resize(std::min<std::size_t>(reason.size(), static_cast<unsigned char>(reply[1])));
  reason = Trim(reason.substr(0, reason.find('\0')));
  return {{}, server + " refuses the connection" + (reason.empty() ? "" : ": " + ShownInLine(reason))};
}

}  // namespace quillet
