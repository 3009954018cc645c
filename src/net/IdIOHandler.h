#pragma once
// The layer between a connection and its transport. A connection reads, waits and writes only
// through the virtual operations below, so a handler that carries the bytes another way (an
// in-memory peer in tests, an encrypting layer over the socket) slots in without the line
// reader or the writers above it knowing.
//
// One error path: an operation returns what it did or raises, at the failing call, an exception
// that says what failed (EIdSocketError with its number, EIdTLSError, EIdAttemptStopped); no
// result code or number is left for a later call to read.

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "net/IdComponent.h"
#include "net/IdException.h"
#include "platform/Deadline.h"
#include "platform/StopToken.h"

namespace quillet {

class EIdClosedSocket : public EIdException {
 public:
  EIdClosedSocket() : EIdException("Disconnected.") {}
};

// A TLS handshake, certificate check or protected session that failed; the message is
// "TLS: " and the reason.
class EIdTLSError : public EIdException {
 public:
  explicit EIdTLSError(const std::string& reason) : EIdException("TLS: " + reason) {}
};

class TIdIOHandler : public TIdComponent {
 public:
  using TFreeNotification = std::function<void(TIdIOHandler& freed)>;

  TIdIOHandler() = default;
  // Tells every watcher (FreeNotification) that the handler goes.
  ~TIdIOHandler() override;

  bool Active() const { return Active_; }

  virtual void Deactivate();
  // Connects to host:port after binding to boundIP:boundPort (or a port of the range
  // clientPortMin..clientPortMax), by the deadline (none: no limit of our own). The base does
  // nothing.
  virtual void ConnectTo(const std::string& host, int port, const std::string& boundIP,
                         int boundPort, int clientPortMin, int clientPortMax,
                         const TDeadline& deadline);
  // True while there is a transport to read from and write to.
  virtual bool IsLinked();
  // The address text of this end of the transport and of the peer's ("192.0.2.1",
  // "2001:db8::1"); empty when the transport has none.
  virtual std::string LocalAddress() const { return {}; }
  virtual std::string PeerAddress() const { return {}; }
  // Whether what goes through the transport is protected by TLS now.
  virtual bool TLSActive() const { return false; }
  virtual void Activate();

  // True when a receive will not block; false once the deadline has passed.
  // Raises EIdAttemptStopped as soon as the stop is asked, EIdConnClosedGracefully when the
  // transport is already closed.
  virtual bool WaitReadable(const TDeadline& deadline) = 0;
  // One receive: the count moved (above 0), or 0 when the peer has closed. Raises
  // EIdSocketError with its number when the transport fails (a reset: 10054), EIdTLSError for a
  // broken protected session, EIdClosedSocket when the handler is not linked.
  virtual int ReceiveData(void* buffer, int length) = 0;
  // One send: the count taken (above 0; maybe fewer than length), or 0 when the peer has
  // closed. Waits at most WriteTimeout for room, then raises EIdSocketError 10060; raises
  // EIdAttemptStopped once the stop is asked, EIdSocketError or EIdTLSError when the transport
  // fails, EIdClosedSocket when not linked.
  virtual int SendData(const void* buffer, int length) = 0;

  // Turns the open transport into a TLS session: from then on every wait, receive and send
  // goes through it. The server's certificate must be valid for hostName; the deadline
  // bounds the whole handshake. Raises EIdTLSError when the handshake or a
  // check fails; nothing goes out on the transport after that, but it stays for the
  // connection's close. The base carries no TLS and raises EIdTLSError.
  virtual void StartTLS(const std::string& hostName, const TDeadline& deadline);

  // While on, every send is a whole block of message data, or the last piece before a reply is
  // awaited: the transport passes each on at once rather than keeping part of it back for what
  // follows. Never raises: this only changes when bytes leave, not which. The base does nothing.
  virtual void SetBulkSends(bool /*bulk*/) {}

  // How long one send may wait for the peer to take bytes, in milliseconds; 0 (the default)
  // without limit.
  int WriteTimeout() const { return WriteTimeout_; }
  virtual void SetWriteTimeout(int ms) { WriteTimeout_ = ms; }

  // The stop that ends every wait of this handler with EIdAttemptStopped.
  const TStopToken& StopToken() const { return StopToken_; }
  void SetStopToken(TStopToken token) { StopToken_ = std::move(token); }

  // A connection that uses this handler without owning it registers here so it can forget the
  // handler when someone else frees it. One registration per watcher.
  void FreeNotification(const void* watcher, TFreeNotification notification);
  void RemoveFreeNotification(const void* watcher);

 protected:
  // Raises EIdClosedSocket when not linked: the guard of ReceiveData and SendData.
  void CheckLinked();

 private:
  bool Active_ = false;
  int WriteTimeout_ = 0;
  TStopToken StopToken_;
  std::vector<std::pair<const void*, TFreeNotification>> FreeNotifications_;
};

}  // namespace quillet
