#pragma once
// The process-wide socket stack: every socket call goes through it, failed calls become
// EIdSocketError with numbered texts, and host names and IPv4 texts are resolved here.

#include <memory>
#include <string>
#include <vector>

#include "net/IdException.h"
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

class EIdStackInitializationFailed : public EIdStackError {
 public:
  EIdStackInitializationFailed() : EIdStackError("Winsock Initialization Error.") {}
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

class TIdStack {
 public:
  virtual ~TIdStack() = default;

  // Returns an open, non-blocking socket of the family (IPv4 unless told), or a negative result
  // (the caller decides how to fail).
  virtual TSocket NewSocket(int socketType, int protocol, int family = AF_INET);
  // result is what a call of the socket layer returned, its failure carried in it (see
  // PosixSocket.h). False when it did not fail; true when it failed with a tolerated number;
  // raises EIdSocketError with the number otherwise.
  virtual bool CheckSocketResult(int result, const std::vector<int>& tolerated = {});
  [[noreturn]] void ThrowSocketError(int errorNumber);
  virtual std::string SocketErrorText(int errorNumber);

  // "LOCALHOST" in any case gives 127.0.0.1 and an address text stays as it is, both
  // without asking the system. Raises EIdSocketError when the name does not resolve.
  virtual std::string LookupHost(const std::string& host);
  virtual bool IsIPAddress(const std::string& text);
  // Every address of a host for a connect, in the order to try them: an IPv4 or IPv6 address
  // text (an IPv6 one bare or in brackets) as it stands, without brackets; any other text,
  // "localhost" too, as the system's resolver gives its IPv6 and IPv4 addresses. Returns 0, or
  // the error number of a failed lookup. Touches no state of the stack, so it may run on a
  // thread of its own.
  static int LookupAddresses(const std::string& host, std::vector<std::string>& addresses);
  // Raises EIdInvalidIPAddress for a text that is no IPv4 address in an accepted form.
  virtual TIPv4Bytes TextToAddress(const std::string& text);
  virtual std::string AddressToText(const TIPv4Bytes& address);
  virtual std::string LocalHostName();

  // Lists may be null. Returns the number of ready sockets, 0 at the time-out (-2: none).
  // Raises EIdStackSetSizeExceeded for a list of more than 64 sockets, EIdAttemptStopped once
  // stop is asked (at once, also in the middle of the wait), EIdSocketError when the wait fails.
  virtual int WaitForSockets(std::vector<TSocket>* readList, std::vector<TSocket>* writeList,
                             std::vector<TSocket>* errorList, int timeoutMs,
                             const TStopToken& stop = {});

  // Thin wrappers returning the raw result, its failure carried in it.
  virtual int Send(TSocket s, const void* data, int length);
  virtual int Receive(TSocket s, void* data, int length);
  virtual int SetSocketOption(TSocket s, int level, int option, const void* value, int length);
  virtual int GetSocketOption(TSocket s, int level, int option, void* value, int length);
  virtual int Shutdown(TSocket s, int how);
  virtual int CloseSocket(TSocket s);
  virtual uint16_t HToNS(uint16_t v);
  virtual uint16_t NToHS(uint16_t v);
  // An empty address text binds to any local address of the family.
  virtual int Bind(TSocket s, const std::string& ip, int port, int family = AF_INET);
  // ip is an IPv4 address text or a bare IPv6 one.
  virtual int Connect(TSocket s, const std::string& ip, int port);
  // These two raise through CheckSocketResult; the address is IPv4 or IPv6 text.
  virtual void GetSocketName(TSocket s, std::string& ip, int& port);
  virtual void GetPeerName(TSocket s, std::string& ip, int& port);

 protected:
  // The system's host lookup: 0 and the first IPv4 address, or the negative error number.
  virtual int HostByName(const std::string& name, TIPv4Bytes& address);
};

// The one implementation, over the POSIX socket calls.
class TIdStackPosix : public TIdStack {
 public:
  // Marks the socket library as started; raises EIdStackInitializationFailed if it cannot be.
  TIdStackPosix();
  std::string SocketErrorText(int errorNumber) override;
};

// The process-wide stack while any component exists, else null.
TIdStack* SocketStack();
// The live components that keep the stack; guarded by the stack lock.
int StackUserCount();

// Called by every component on creation and destruction.
void AddStackUser();
void RemoveStackUser();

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
