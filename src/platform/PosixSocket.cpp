/*
 * Thin wrappers that each make one socket or resolver call and fold any failure into the return
 * value, as the negative of a socket-layer number, through Fail and MapErrno, so callers never
 * read errno afterwards. Addresses travel as byte arrays already in network order and are copied
 * into sockaddr structures, with ports converted by htons and ntohs. SockWait builds one poll
 * array from up to three socket lists plus an optional wake descriptor, retries on EINTR against a
 * deadline, and then rewrites each list in place. The lookups use getaddrinfo and free its result
 * on every path that obtained one.
 */
#include "platform/PosixSocket.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/Deadline.h"

namespace quillet {
namespace {

// Every failing wrapper returns through here: ECONNREFUSED becomes -10061, and an errno without a
// counterpart comes back as its own value negated.
int Fail(int err) { return -MapErrno(err); }

sockaddr_in MakeAddress(const TIPv4Bytes& address, uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  // The bytes are already in network order, so they are copied as they stand, with no htonl.
  std::memcpy(&sa.sin_addr.s_addr, address.data(), 4);
  return sa;
}

sockaddr_in6 MakeAddress6(const TIPv6Bytes& address, uint16_t port) {
  sockaddr_in6 sa{};
  sa.sin6_family = AF_INET6;
  sa.sin6_port = htons(port);
  std::memcpy(sa.sin6_addr.s6_addr, address.data(), 16);
  return sa;
}

// The text of an IPv4 or IPv6 socket address; empty for any other family.
std::string AddressText(const sockaddr* sa) {
  // Zero-filled, so for any other family, where inet_ntop is never called, the result is the empty
  // text.
  char text[INET6_ADDRSTRLEN] = {};
  if (sa->sa_family == AF_INET)
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, text, sizeof text);
  else if (sa->sa_family == AF_INET6)
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, text, sizeof text);
  return text;
}

void ReadAddress(const sockaddr_in& sa, TIPv4Bytes& address, uint16_t& port) {
  std::memcpy(address.data(), &sa.sin_addr.s_addr, 4);
  port = ntohs(sa.sin_port);
}

}  // namespace

int MapErrno(int err) {
  // Several errno values share one number: EACCES and EPERM both give WSAEACCES, ENOMEM and
  // ENOBUFS both give WSAENOBUFS, and EPIPE and ESHUTDOWN both give WSAESHUTDOWN.
  switch (err) {
    case EINTR: return WSAEINTR;
    case EBADF: return WSAEBADF;
    case EACCES: case EPERM: return WSAEACCES;
    case EFAULT: return WSAEFAULT;
    case EINVAL: return WSAEINVAL;
    case EMFILE: case ENFILE: return WSAEMFILE;
    case EWOULDBLOCK: return WSAEWOULDBLOCK;
    case EINPROGRESS: return WSAEINPROGRESS;
    case EALREADY: return WSAEALREADY;
    case ENOTSOCK: return WSAENOTSOCK;
    case EDESTADDRREQ: return WSAEDESTADDRREQ;
    case EMSGSIZE: return WSAEMSGSIZE;
    case EPROTOTYPE: return WSAEPROTOTYPE;
    case ENOPROTOOPT: return WSAENOPROTOOPT;
    case EPROTONOSUPPORT: return WSAEPROTONOSUPPORT;
    case ESOCKTNOSUPPORT: return WSAESOCKTNOSUPPORT;
    case EOPNOTSUPP: return WSAEOPNOTSUPP;
    case EPFNOSUPPORT: return WSAEPFNOSUPPORT;
    case EAFNOSUPPORT: return WSAEAFNOSUPPORT;
    case EADDRINUSE: return WSAEADDRINUSE;
    case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
    case ENETDOWN: return WSAENETDOWN;
    case ENETUNREACH: return WSAENETUNREACH;
    case ENETRESET: return WSAENETRESET;
    case ECONNABORTED: return WSAECONNABORTED;
    case ECONNRESET: return WSAECONNRESET;
    case ENOBUFS: case ENOMEM: return WSAENOBUFS;
    case EISCONN: return WSAEISCONN;
    case ENOTCONN: return WSAENOTCONN;
    case EPIPE: case ESHUTDOWN: return WSAESHUTDOWN;
    case ETOOMANYREFS: return WSAETOOMANYREFS;
    case ETIMEDOUT: return WSAETIMEDOUT;
    case ECONNREFUSED: return WSAECONNREFUSED;
    case ELOOP: return WSAELOOP;
    case ENAMETOOLONG: return WSAENAMETOOLONG;
    case EHOSTDOWN: return WSAEHOSTDOWN;
    case EHOSTUNREACH: return WSAEHOSTUNREACH;
    case ENOTEMPTY: return WSAENOTEMPTY;
    default: return err;
  }
}

int MapLookupError(int gaiError) {
  switch (gaiError) {
    case EAI_NONAME:
#ifdef EAI_NODATA
    case EAI_NODATA:
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
#endif
      return WSAHOST_NOT_FOUND;
    case EAI_AGAIN: return WSATRY_AGAIN;
    case EAI_FAIL: return WSANO_RECOVERY;
    case EAI_MEMORY: return WSAENOBUFS;
    // EAI_SYSTEM leaves the real cause in errno, so this mapping must run before anything else can
    // change errno.
    case EAI_SYSTEM: return MapErrno(errno);
    // Any lookup code not named above reads as an unrecoverable lookup failure.
    default: return WSANO_RECOVERY;
  }
}

TSocket SockCreate(int type, int protocol, int family) {
  // SOCK_NONBLOCK means a connect that cannot finish at once fails with -WSAEINPROGRESS and must
  // be awaited as writable; SOCK_CLOEXEC keeps the descriptor out of programs this process starts.
  const int s = ::socket(family, type | SOCK_CLOEXEC | SOCK_NONBLOCK, protocol);
  return s < 0 ? Fail(errno) : s;
}

int SockBind(TSocket s, const TIPv4Bytes& address, uint16_t port) {
  const sockaddr_in sa = MakeAddress(address, port);
  return ::bind(s, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) < 0 ? Fail(errno) : 0;
}

int SockConnect(TSocket s, const TIPv4Bytes& address, uint16_t port) {
  const sockaddr_in sa = MakeAddress(address, port);
  return ::connect(s, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) < 0 ? Fail(errno) : 0;
}

int SockBind6(TSocket s, const TIPv6Bytes& address, uint16_t port) {
  const sockaddr_in6 sa = MakeAddress6(address, port);
  return ::bind(s, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) < 0 ? Fail(errno) : 0;
}

int SockConnect6(TSocket s, const TIPv6Bytes& address, uint16_t port) {
  const sockaddr_in6 sa = MakeAddress6(address, port);
  return ::connect(s, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) < 0 ? Fail(errno) : 0;
}

int SockSend(TSocket s, const void* data, int length) {
  // MSG_NOSIGNAL turns sending to a closed peer into -WSAESHUTDOWN, mapped from EPIPE, instead of
  // a SIGPIPE.
  const ssize_t n = ::send(s, data, static_cast<size_t>(length), MSG_NOSIGNAL);
  return n < 0 ? Fail(errno) : static_cast<int>(n);
}

int SockRecv(TSocket s, void* data, int length) {
  // A result of 0 means the peer closed its side; no data yet on this non-blocking socket gives
  // -WSAEWOULDBLOCK.
  const ssize_t n = ::recv(s, data, static_cast<size_t>(length), 0);
  return n < 0 ? Fail(errno) : static_cast<int>(n);
}

int SockSetOption(TSocket s, int level, int option, const void* value, int length) {
  return ::setsockopt(s, level, option, value, static_cast<socklen_t>(length)) < 0 ? Fail(errno)
                                                                                 : 0;
}

int SockGetOption(TSocket s, int level, int option, void* value, int length) {
  socklen_t len = static_cast<socklen_t>(length);
  // The length the system writes back into len is not passed on to the caller.
  return ::getsockopt(s, level, option, value, &len) < 0 ? Fail(errno) : 0;
}

int SockShutdown(TSocket s, int how) { return ::shutdown(s, how) < 0 ? Fail(errno) : 0; }

int SockClose(TSocket s) { return ::close(s) < 0 ? Fail(errno) : 0; }

int SockLocalAddress(TSocket s, TIPv4Bytes& address, uint16_t& port) {
  sockaddr_in sa{};
  // len is sized for sockaddr_in, so this serves IPv4 sockets; SockAddressText reads either
  // family.
  socklen_t len = sizeof sa;
  if (::getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len) < 0) return Fail(errno);
  ReadAddress(sa, address, port);
  return 0;
}

int SockPeerAddress(TSocket s, TIPv4Bytes& address, uint16_t& port) {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  if (::getpeername(s, reinterpret_cast<sockaddr*>(&sa), &len) < 0) return Fail(errno);
  ReadAddress(sa, address, port);
  return 0;
}

int SockAddressText(TSocket s, bool peer, std::string& address, uint16_t& port) {
  // sockaddr_storage is large enough for either family; the family read back decides whether the
  // port is taken from sin6_port or from sin_port.
  sockaddr_storage sa{};
  socklen_t len = sizeof sa;
  auto* any = reinterpret_cast<sockaddr*>(&sa);
  if ((peer ? ::getpeername(s, any, &len) : ::getsockname(s, any, &len)) < 0) return Fail(errno);
  address = AddressText(any);
  port = sa.ss_family == AF_INET6 ? ntohs(reinterpret_cast<const sockaddr_in6*>(&sa)->sin6_port)
                                  : ntohs(reinterpret_cast<const sockaddr_in*>(&sa)->sin_port);
  return 0;
}

bool SockParseIPv6(const std::string& text, TIPv6Bytes& address) {
  in6_addr a{};
  // inet_pton returns 1 only for a valid address, so text such as "[::1]" is refused.
  if (::inet_pton(AF_INET6, text.c_str(), &a) != 1) return false;
  std::memcpy(address.data(), a.s6_addr, 16);
  return true;
}

std::string SockIPv6Text(const TIPv6Bytes& address) {
  const sockaddr_in6 sa = MakeAddress6(address, 0);
  return AddressText(reinterpret_cast<const sockaddr*>(&sa));
}

int SockWait(std::vector<TSocket>* readList, std::vector<TSocket>* writeList,
             std::vector<TSocket>* errorList, int timeoutMs, int wakeFd) {
  // Each list asks poll for one event but accepts a wider set as ready, so an error or an invalid
  // descriptor is reported in every list that holds the socket.
  struct Entry {
    std::vector<TSocket>* list;
    short events;
    short ready;
  };
  // A closed or failed peer counts as readable, as the wait for readable data must return.
  const Entry kinds[] = {{readList, POLLIN, POLLIN | POLLHUP | POLLERR | POLLNVAL},
                         {writeList, POLLOUT, POLLOUT | POLLERR | POLLNVAL},
                         {errorList, POLLPRI, POLLPRI | POLLERR | POLLNVAL}};
  std::vector<pollfd> fds;
  for (const Entry& k : kinds)
    if (k.list)
      for (TSocket s : *k.list) fds.push_back({s, k.events, 0});
  // The wake entry is appended after all the sockets, so socketCount is also its index.
  const size_t socketCount = fds.size();
  if (wakeFd >= 0) fds.push_back({wakeFd, POLLIN, 0});

  // -2 waits without limit; any other limit below 0 has passed at once.
  const TDeadline deadline = timeoutMs == -2 ? TDeadline() : TDeadline::In(std::max(timeoutMs, 0));
  // Each retry after EINTR asks the deadline for the time left, so a signal neither ends the wait
  // early nor starts the full time-out again.
  int n;
  do n = ::poll(fds.data(), fds.size(), deadline.LeftMs());
  while (n < 0 && errno == EINTR);
  if (n < 0) return Fail(errno);
  // A wake-up wins over ready sockets; the lists are returned as given, not reduced.
  if (wakeFd >= 0 && (fds[socketCount].revents & POLLIN)) return SockWoken;

  int ready = 0;
  size_t i = 0;
  for (const Entry& k : kinds) {
    if (!k.list) continue;
    std::vector<TSocket> kept;
    // fds holds the sockets in the order they were added, so one running index walks them in step:
    // with read {5,6} and write {7}, entries 0 and 1 are checked against the read list and entry 2
    // against the write list.
    for (TSocket s : *k.list) {
      if (fds[i++].revents & k.ready) kept.push_back(s);
    }
    // A socket given in two lists counts once for each list in which it is ready.
    ready += static_cast<int>(kept.size());
    *k.list = std::move(kept);
  }
  return ready;
}

int SockLookupIPv4(const std::string& name, TIPv4Bytes& address) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* result = nullptr;
  const int rc = ::getaddrinfo(name.c_str(), nullptr, &hints, &result);
  // Negated here, unlike SockLookup, which returns the positive number.
  if (rc != 0) return -MapLookupError(rc);
  // Starts as not found, so an answer with no AF_INET entry still fails.
  int found = -WSAHOST_NOT_FOUND;
  for (addrinfo* ai = result; ai; ai = ai->ai_next) {
    if (ai->ai_family == AF_INET && ai->ai_addr) {
      const auto* sa = reinterpret_cast<const sockaddr_in*>(ai->ai_addr);
      std::memcpy(address.data(), &sa->sin_addr.s_addr, 4);
      found = 0;
      break;
    }
  }
  ::freeaddrinfo(result);
  return found;
}

int SockLookup(const std::string& name, std::vector<std::string>& addresses) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* result = nullptr;
  const int rc = ::getaddrinfo(name.c_str(), nullptr, &hints, &result);
  if (rc != 0) return MapLookupError(rc);
  addresses.clear();
  for (addrinfo* ai = result; ai; ai = ai->ai_next) {
    if (!ai->ai_addr) continue;
    const std::string text = AddressText(ai->ai_addr);
    // The same address can appear in more than one entry; the linear search keeps only its first
    // place in the resolver's order.
    if (!text.empty() && std::find(addresses.begin(), addresses.end(), text) == addresses.end())
      addresses.push_back(text);
  }
  ::freeaddrinfo(result);
  // An answer whose entries all give empty text leaves the list empty and reads as not found.
  return addresses.empty() ? WSAHOST_NOT_FOUND : 0;
}

std::string SockHostName() {
  char buffer[251] = {};
  // At most 250 bytes go into a zeroed 251-byte buffer, so the last byte stays NUL even when the
  // name is cut short.
  if (::gethostname(buffer, 250) < 0) return {};
  return std::string(buffer);
}

std::string SockCanonicalName(const std::string& name) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_CANONNAME;
  addrinfo* result = nullptr;
  // An empty name yields the empty text without calling the resolver.
  if (name.empty() || ::getaddrinfo(name.c_str(), nullptr, &hints, &result) != 0) return {};
  // With AI_CANONNAME set, getaddrinfo puts the canonical name in the first entry, so only that
  // entry is read.
  std::string canonical = result && result->ai_canonname ? result->ai_canonname : "";
  ::freeaddrinfo(result);
  return canonical;
}

uint16_t SockHToNS(uint16_t v) { return htons(v); }
uint16_t SockNToHS(uint16_t v) { return ntohs(v); }

}  // namespace quillet
