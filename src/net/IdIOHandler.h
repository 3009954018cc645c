#pragma once
// The layer between a connection and its transport. A connection reads, waits and writes only
// through the virtual operations below, so a handler that carries the bytes another way (an
// in-memory peer in tests, an encrypting layer over the socket) slots in without the line
// reader or the writers above it knowing.

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "net/IdComponent.h"
#include "net/IdException.h"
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

// A wait of the connection gave up because the program was asked to stop.
class EIdAttemptStopped : public EIdException {
 public:
  EIdAttemptStopped() : EIdException("Attempt stopped: the program was asked to close.") {}
};

// How often a wait looks at the stop token, in milliseconds.
constexpr int StopCheckMs = 100;

// Waits with wait(ms), which returns true once ready, in slices of at most StopCheckMs until it
// is ready or timeoutMs (-2: no limit) has passed; false then. Raises EIdAttemptStopped as soon
// as stop is requested, before the first slice too.
bool WaitWatchingStop(const TStopToken& stop, int timeoutMs,
                      const std::function<bool(int sliceMs)>& wait);

class TIdIOHandler : public TIdComponent {
 public:
  using TFreeNotification = std::function<void(TIdIOHandler& freed)>;

  TIdIOHandler() = default;
  // Tells every watcher (FreeNotification) that the handler goes.
  ~TIdIOHandler() override;

  bool Active() const { return Active_; }
  // The transport was closed at once by a failure (a TLS handshake or record that failed),
  // so that nothing more could go out; the connection still reports its close. Cleared by
  // Activate and Deactivate.
  bool DroppedOnFailure() const { return DroppedOnFailure_; }

  virtual void Deactivate();
  // Connects to host:port after binding to boundIP:boundPort (or a port of the range
  // clientPortMin..clientPortMax). timeoutMs: -1 or 0 no limit of our own, -2 no limit on the
  // connect thread, above 0 a limit. The base does nothing.
  virtual void ConnectTo(const std::string& host, int port, const std::string& boundIP,
                         int boundPort, int clientPortMin, int clientPortMax, int timeoutMs);
  // True while there is a transport to read from and write to.
  virtual bool IsLinked();
  virtual void Activate();

  // True when a receive will not block; -2 waits without limit. Raises
  // EIdConnClosedGracefully when the transport is already closed.
  virtual bool WaitReadable(int timeoutMs) = 0;
  // One receive or send: the count moved, 0 when the peer has closed, or -1 with the socket
  // layer's error number left for SocketLastError() on this thread (the connection passes it
  // to CheckSocketResult). Both raise EIdClosedSocket when the handler is not linked.
  virtual int ReceiveData(void* buffer, int length) = 0;
  virtual int SendData(const void* buffer, int length) = 0;

  // Turns the open transport into a TLS session: from then on every wait, receive and send
  // goes through it. The server's certificate must be valid for hostName; timeoutMs bounds
  // the whole handshake (0 or less: no limit). Raises EIdTLSError, with the transport
  // closed, when the handshake or a check fails, so nothing can follow in the clear. The
  // base carries no TLS and raises EIdTLSError.
  virtual void StartTLS(const std::string& hostName, int timeoutMs);

  // While on, every send is a whole block of message data, or the last piece before a reply is
  // awaited: the transport passes each on at once rather than keeping part of it back for what
  // follows. Never raises: this only changes when bytes leave, not which. The base does nothing.
  virtual void SetBulkSends(bool /*bulk*/) {}

  // How long one send may wait for the peer to take bytes, in milliseconds; 0 (the default)
  // without limit. A send that runs out of time fails with 10060 (WSAETIMEDOUT).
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
  // Deactivate, and remember that a failure did it.
  void DropOnFailure();

 private:
  bool Active_ = false;
  bool DroppedOnFailure_ = false;
  int WriteTimeout_ = 0;
  TStopToken StopToken_;
  std::vector<std::pair<const void*, TFreeNotification>> FreeNotifications_;
};

}  // namespace quillet
