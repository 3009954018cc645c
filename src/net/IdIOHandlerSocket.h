#pragma once
// The I/O handler over one TCP socket, with a connect that can be limited in time.

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/IdIOHandler.h"
#include "net/IdSocketHandle.h"
#include "platform/DateTime.h"

namespace quillet {

class EIdConnectTimeout : public EIdException {
 public:
  EIdConnectTimeout() : EIdException("Connect timed out.") {}
};

// A connect thread that failed with something other than a socket error.
class EIdConnectException : public EIdException {
 public:
  using EIdException::EIdException;
};

// Runs one blocking connect of a socket handle on its own thread. The handle must stay alive
// until the thread has ended; the destructor waits for it.
class TIdConnectThread {
 public:
  explicit TIdConnectThread(TIdSocketHandle& binding) : Binding_(binding) {}
  ~TIdConnectThread();
  TIdConnectThread(const TIdConnectThread&) = delete;
  TIdConnectThread& operator=(const TIdConnectThread&) = delete;

  void Start();
  // Safe to poll from another thread while the connect runs.
  bool Finished() const { return Finished_.load(std::memory_order_acquire); }
  // Says that the waiting side is about to shut the socket down under the connect (its limit
  // has passed): the numbers that makes the connect end with are then no failure. Before
  // that, the same numbers are a real failure of the connect. Call before the shutdown.
  void Cancel() { Cancelled_.store(true, std::memory_order_release); }
  // Waits until the thread has ended.
  void WaitFor();

  // Read these only after WaitFor: empty and 0 unless the connect failed.
  const std::string& FailureText() const { return FailureText_; }
  int FailureNumber() const { return FailureNumber_; }
  bool Failed() const { return Failed_; }

 private:
  void Execute();

  TIdSocketHandle& Binding_;
  std::string FailureText_;
  int FailureNumber_ = 0;
  bool Failed_ = false;
  std::atomic<bool> Cancelled_{false};
  std::atomic<bool> Finished_{false};
  std::thread Thread_;
};

class TIdIOHandlerSocket : public TIdIOHandler {
 public:
  TIdIOHandlerSocket() = default;

  // Creates the socket handle on first use; later calls close any open socket and reset
  // the handle with its local side.
  void Activate() override;
  // Closes the socket (shut down the send side, then close); never raises.
  void Deactivate() override;
  // Resolves the host (status "Resolving hostname %s." only for a name; an IPv4 or IPv6
  // address, bare or in brackets, is used as it stands), then tries its addresses in the
  // resolver's order: for each, opens and binds a socket of its family, applies UseNagle,
  // reports "Connecting to %s." with the address and connects. The limit covers the lookup
  // and every connect together. Raises the error of the last address tried: EIdSocketError
  // (and the bind errors of the socket handle), with a limit EIdConnectException; a failed
  // lookup raises its EIdSocketError, and a spent limit EIdConnectTimeout at once, the socket
  // closed and the connect thread ended. A limited connect also ends, the same way, with
  // EIdAttemptStopped once a stop is requested.
  void ConnectTo(const std::string& host, int port, const std::string& boundIP, int boundPort,
                 int clientPortMin, int clientPortMax, int timeoutMs) override;
  bool IsLinked() override;
  // Raises EIdAttemptStopped once a stop is requested.
  bool WaitReadable(int timeoutMs) override;
  int ReceiveData(void* buffer, int length) override;
  // Waits at most WriteTimeout for room; a send that gets none fails with 10060. Raises
  // EIdAttemptStopped once a stop is requested.
  int SendData(const void* buffer, int length) override;
  // A change reaches an open socket at once.
  void SetWriteTimeout(int ms) override;

  // Switches Nagle's rule off (TCP_NODELAY) while on, and back to UseNagle at the end: a block
  // shorter than a segment would otherwise wait until the peer acknowledged the one before.
  // The blocks are large enough to fill packets without it.
  void SetBulkSends(bool bulk) override;

  // Whether the system may delay small sends. A change reaches an open socket at once.
  bool UseNagle() const { return UseNagle_; }
  void SetUseNagle(bool v);

  // The socket handle, or null before the first Activate or ConnectTo.
  TIdSocketHandle* Binding() const { return Binding_.get(); }

  // Where the timed connect sleeps between looks at the connect thread; null (the default)
  // is the system clock. Not owned.
  void SetClock(TClock* clock) { Clock_ = clock; }

  // A host's addresses: 0 and the addresses in the order to try them, or an error number.
  using TResolver = std::function<int(const std::string& host, std::vector<std::string>& addresses)>;
  // Stands in for the system's resolver (TIdStack::LookupAddresses) for names; empty: the
  // system's. Addresses are never looked up. With a connect limit it runs on a thread of its
  // own that may outlive a connect whose limit passed, so it must own what it uses.
  void SetResolver(TResolver resolver) { Resolver_ = std::move(resolver); }

 protected:
  // Connects on a TIdConnectThread and looks at it every 125 ms until it ends or the limit
  // (-2: none) has passed.
  virtual void ConnectWithTimeout(int timeoutMs);

 private:
  // The host's addresses through the resolver, waiting at most timeoutMs (-2: no limit);
  // raises EIdConnectTimeout when the lookup takes longer.
  int Lookup(const std::string& host, std::vector<std::string>& addresses, int timeoutMs);
  void ApplyNagle();
  void ApplyWriteTimeout();
  TClock& Clock();

  std::unique_ptr<TIdSocketHandle> Binding_;
  bool UseNagle_ = true;
  TClock* Clock_ = nullptr;
  TResolver Resolver_;
};

}  // namespace quillet
