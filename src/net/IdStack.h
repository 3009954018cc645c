#pragma once
// The socket layer: failed socket calls become EIdSocketError with numbered texts, and host
// names and address texts are resolved here.

#include <functional>
#include <string>
#include <vector>

#include "net/IdException.h"
#include "platform/Deadline.h"
#include "platform/PosixSocket.h"
#include "platform/StopToken.h"

namespace quillet {

class EIdSocketError : public EIdException {
 public:
  EIdSocketError(int errorNumber, const std::string& message)
      : EIdException(message), ErrorNumber(errorNumber) {}
  int ErrorNumber;
};

class EIdInvalidSocket : public EIdException {
 public:
  EIdInvalidSocket() : EIdException("Cannot allocate socket.") {}
};

class EIdStackError : public EIdException {
 public:
  using EIdException::EIdException;
};

class EIdStackSetSizeExceeded : public EIdStackError {
 public:
  EIdStackSetSizeExceeded() : EIdStackError("Set Size Exceeded.") {}
};

class EIdInvalidIPAddress : public EIdStackError {
 public:
  explicit EIdInvalidIPAddress(const std::string& text);
};

class EIdConnClosedGracefully : public EIdSilentException {
 public:
  EIdConnClosedGracefully() : EIdSilentException("Connection Closed Gracefully.") {}
};

// The most sockets one wait may watch per list.
constexpr size_t IdMaxWaitSockets = 64;

// The socket layer: free functions over the POSIX calls, with no state of their own, so any
// thread may call them at any time and nothing has to be started first or kept alive.

// result is what a call of the socket layer returned, its failure carried in it (see
// PosixSocket.h). False when it did not fail; true when it failed with a tolerated number;
// raises EIdSocketError with the number otherwise.
bool CheckSocketResult(int result, const std::vector<int>& tolerated = {});
// Raises EIdSocketError with the number and "Socket Error # n" CR LF SocketErrorText(n).
[[noreturn]] void ThrowSocketError(int errorNumber);
// The text of an error number: the common table, and the resolver's numbers (11001 to 11004);
// empty for any other.
std::string SocketErrorText(int errorNumber);

// The system's host lookup for LookupHost: 0 and the first IPv4 address, or the negative error
// number.
using THostByName = std::function<int(const std::string& name, TIPv4Bytes& address)>;
// "LOCALHOST" in any case gives 127.0.0.1 and an IPv4 address text stays as it is, both
// without asking the system; any other name goes to hostByName (empty: the system's). Raises
// EIdSocketError when the name does not resolve.
std::string LookupHost(const std::string& host, const THostByName& hostByName = {});
// Whether text is an IPv4 address in one of the accepted forms (a.b.c.d, a.b.n, a.n, n).
bool IsIPAddress(const std::string& text);
// Every address of a host for a connect, in the order to try them: an IPv4 or IPv6 address
// text (an IPv6 one bare or in brackets) as it stands, without brackets; any other text,
// "localhost" too, as the system's resolver gives its IPv6 and IPv4 addresses. Returns 0, or
// the error number of a failed lookup.
int LookupAddresses(const std::string& host, std::vector<std::string>& addresses);
// Raises EIdInvalidIPAddress for a text that is no IPv4 address in an accepted form.
TIPv4Bytes TextToAddress(const std::string& text);
std::string AddressToText(const TIPv4Bytes& address);
// The computer's host name.
std::string LocalHostName();

// Waits until a socket of the lists (any may be null) is ready, the deadline passes or stop is
// asked. Returns the number of ready sockets, each list keeping its ready ones; 0 once the
// deadline has passed. Raises EIdStackSetSizeExceeded for a list of more than 64 sockets,
// EIdAttemptStopped once stop is asked (at once, also in the middle of the wait),
// EIdSocketError when the wait fails.
int WaitForSockets(std::vector<TSocket>* readList, std::vector<TSocket>* writeList,
                   std::vector<TSocket>* errorList, const TDeadline& deadline,
                   const TStopToken& stop = {});

// Bind and connect by address text, the raw result with its failure carried in it. An empty
// text binds to any local address of the family; ip is an IPv4 address text or a bare IPv6
// one.
int BindSocket(TSocket s, const std::string& ip, int port, int family = AF_INET);
int ConnectSocket(TSocket s, const std::string& ip, int port);
// The local or the peer's address text (IPv4 or IPv6) and port; raise EIdSocketError.
void GetSocketName(TSocket s, std::string& ip, int& port);
void GetPeerName(TSocket s, std::string& ip, int& port);

// Whether text is an IPv6 address, bare ("::1") or in brackets ("[::1]"), as a Host may hold one.
bool IsIPv6Address(const std::string& text);
// An IPv6 address text without its brackets; any other text as it stands.
std::string WithoutBrackets(const std::string& text);

// Whether an address text (IPv4, or IPv6 bare or in brackets) is one of this host's loopback
// addresses: 127.0.0.0/8, ::1, or 127.0.0.0/8 mapped into IPv6. Names are no addresses.
bool IsLoopbackAddress(const std::string& address);

// Whether name is a fully qualified domain name for a greeting (RFC 5321 section 4.1.1.1): it
// holds a dot and is not localhost or localhost.<anything>.
bool IsFullyQualifiedName(const std::string& name);
// This host's fully qualified name as the resolver gives it, or empty when it gives none that
// IsFullyQualifiedName. Blocks as long as the resolver does; it touches no state of the stack,
// so it may run on a thread of its own.
std::string LocalFullyQualifiedName();
// The address literal of an address text for a greeting (RFC 5321 section 4.1.3): "[192.0.2.1]",
// "[IPv6:2001:db8::1]"; empty for an empty text.
std::string AddressLiteral(const std::string& address);

// The text of a number in the common table, or empty.
std::string CommonSocketErrorText(int errorNumber);

}  // namespace quillet
