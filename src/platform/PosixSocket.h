#pragma once
// The operating system's socket calls, one call each. A call's result carries its failure: a
// failed call returns the negative of its error number, in the numbering the socket layer's
// texts use (-10061 for a refused connect, -11001 for an unknown host, ...), so that no error
// number is left anywhere for a later call to read.

#include <array>
#include <cstdint>
#include <string>
#include <sys/socket.h>
#include <vector>

namespace quillet {

using TSocket = int;
constexpr TSocket InvalidSocket = -1;
using TIPv4Bytes = std::array<uint8_t, 4>;  // network order
using TIPv6Bytes = std::array<uint8_t, 16>;  // network order

// Error numbers of the socket layer that callers name.
enum : int {
  WSAEINTR = 10004,
  WSAEBADF = 10009,
  WSAEACCES = 10013,
  WSAEFAULT = 10014,
  WSAEINVAL = 10022,
  WSAEMFILE = 10024,
  WSAEWOULDBLOCK = 10035,
  WSAEINPROGRESS = 10036,
  WSAEALREADY = 10037,
  WSAENOTSOCK = 10038,
  WSAEDESTADDRREQ = 10039,
  WSAEMSGSIZE = 10040,
  WSAEPROTOTYPE = 10041,
  WSAENOPROTOOPT = 10042,
  WSAEPROTONOSUPPORT = 10043,
  WSAESOCKTNOSUPPORT = 10044,
  WSAEOPNOTSUPP = 10045,
  WSAEPFNOSUPPORT = 10046,
  WSAEAFNOSUPPORT = 10047,
  WSAEADDRINUSE = 10048,
  WSAEADDRNOTAVAIL = 10049,
  WSAENETDOWN = 10050,
  WSAENETUNREACH = 10051,
  WSAENETRESET = 10052,
  WSAECONNABORTED = 10053,
  WSAECONNRESET = 10054,
  WSAENOBUFS = 10055,
  WSAEISCONN = 10056,
  WSAENOTCONN = 10057,
  WSAESHUTDOWN = 10058,
  WSAETOOMANYREFS = 10059,
  WSAETIMEDOUT = 10060,
  WSAECONNREFUSED = 10061,
  WSAELOOP = 10062,
  WSAENAMETOOLONG = 10063,
  WSAEHOSTDOWN = 10064,
  WSAEHOSTUNREACH = 10065,
  WSAENOTEMPTY = 10066,
  WSAHOST_NOT_FOUND = 11001,
  WSATRY_AGAIN = 11002,
  WSANO_RECOVERY = 11003,
  WSANO_DATA = 11004,
};

// errno to the socket layer's number; an errno without a counterpart keeps its own value.
int MapErrno(int err);
// getaddrinfo's result code to the socket layer's number.
int MapLookupError(int gaiError);

// Whether a result is a failure, and its error number.
inline bool SockFailed(int result) { return result < 0; }
inline int SockErrorNumber(int result) { return result < 0 ? -result : 0; }

// A new socket, non-blocking: every wait is a poll with a limit. The descriptor, or the negative
// error number.
TSocket SockCreate(int type, int protocol, int family = AF_INET);
int SockBind(TSocket s, const TIPv4Bytes& address, uint16_t port);
int SockConnect(TSocket s, const TIPv4Bytes& address, uint16_t port);
int SockBind6(TSocket s, const TIPv6Bytes& address, uint16_t port);
int SockConnect6(TSocket s, const TIPv6Bytes& address, uint16_t port);
int SockSend(TSocket s, const void* data, int length);  // never raises SIGPIPE
int SockRecv(TSocket s, void* data, int length);
int SockSetOption(TSocket s, int level, int option, const void* value, int length);
int SockGetOption(TSocket s, int level, int option, void* value, int length);
int SockShutdown(TSocket s, int how);
int SockClose(TSocket s);
int SockLocalAddress(TSocket s, TIPv4Bytes& address, uint16_t& port);
int SockPeerAddress(TSocket s, TIPv4Bytes& address, uint16_t& port);
// The local or the peer's address of a socket of either family as text ("127.0.0.1", "::1").
int SockAddressText(TSocket s, bool peer, std::string& address, uint16_t& port);

// The 16 bytes of an IPv6 address text (no brackets, no zone); false for any other text.
bool SockParseIPv6(const std::string& text, TIPv6Bytes& address);
std::string SockIPv6Text(const TIPv6Bytes& address);

// Waits until a socket of the lists is ready, wakeFd (when not -1) is readable, or the time-out
// (milliseconds, -2 = no limit) passes; each given list is reduced to its ready sockets.
// Returns the number of ready entries, 0 on time-out, SockWoken when wakeFd woke it first, or
// the negative error number. A signal does not cut the wait short.
constexpr int SockWoken = -1;  // no error number is 1
int SockWait(std::vector<TSocket>* readList, std::vector<TSocket>* writeList,
             std::vector<TSocket>* errorList, int timeoutMs, int wakeFd = -1);

// First IPv4 address of a host name: 0, or the negative error number of the lookup.
int SockLookupIPv4(const std::string& name, TIPv4Bytes& address);
// Every IPv6 and IPv4 address of a host name as text, in the resolver's order, each once.
// Returns 0, or the lookup's error number (positive); touches no shared state, so that it can
// run on a thread of its own.
int SockLookup(const std::string& name, std::vector<std::string>& addresses);

// The host name, or an empty text when the system cannot give it.
std::string SockHostName();
// The canonical name the resolver gives for name (its fully qualified form, where it knows
// one), or an empty text. Blocks as long as the resolver does.
std::string SockCanonicalName(const std::string& name);

uint16_t SockHToNS(uint16_t v);
uint16_t SockNToHS(uint16_t v);

}  // namespace quillet
