#pragma once
// The I/O handler over one TCP socket. Its socket is non-blocking: every wait is a poll with its
// limit and the stop token's descriptor beside it, so a stop ends any wait at once.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/IdIOHandler.h"
#include "net/IdSocketHandle.h"
#include "platform/Deadline.h"

namespace quillet {

class EIdConnectTimeout : public EIdException {
 public:
  EIdConnectTimeout() : EIdException("Connect timed out.") {}
};

// How long a connect waits for an address to answer before the next one starts beside it.
constexpr int ConnectStaggerMs = 250;

// The addresses in the order to try them: the resolver's order within each family, the families
// taking turns, starting with the family of the first address (RFC 8305 section 4).
std::vector<std::string> InterleaveFamilies(const std::vector<std::string>& addresses);

class TIdIOHandlerSocket : public TIdIOHandler {
 public:
  TIdIOHandlerSocket() = default;

  // Creates the socket handle on first use; later calls close any open socket and reset
  // the handle with its local side.
  void Activate() override;
  // Closes the socket (shut down the send side, then close); never raises.
  void Deactivate() override;
  // Resolves the host (status "Resolving hostname %s." only for a name; an IPv4 or IPv6
  // address, bare or in brackets, is used as it stands), then connects to its addresses in
  // turn (InterleaveFamilies): each one opens and binds a socket of its family, applies
  // UseNagle, reports "Connecting to %s." with the address and connects; the next one starts
  // when it fails or has not answered within ConnectStaggerMs, while the earlier ones go on; the
  // first to connect is kept and the others are closed. The deadline (none: no limit of its own)
  // covers the lookup and every connect together. Raises the error of the last address to fail
  // (EIdSocketError, or the bind errors of the socket handle); a failed lookup raises its
  // EIdSocketError, a limit spent while a connect was under way EIdConnectTimeout and a stop
  // EIdAttemptStopped, at once, with every socket closed.
  void ConnectTo(const std::string& host, int port, const std::string& boundIP, int boundPort,
                 int clientPortMin, int clientPortMax, const TDeadline& deadline) override;
  bool IsLinked() override;
  bool WaitReadable(const TDeadline& deadline) override;
  int ReceiveData(void* buffer, int length) override;
  int SendData(const void* buffer, int length) override;

  // Switches Nagle's rule off (TCP_NODELAY) while on, and back to UseNagle at the end: a block
  // shorter than a segment would otherwise wait until the peer acknowledged the one before.
  // The blocks are large enough to fill packets without it.
  void SetBulkSends(bool bulk) override;

  // Whether the system may delay small sends. A change reaches an open socket at once.
  bool UseNagle() const { return UseNagle_; }
  void SetUseNagle(bool v);

  // The socket handle, or null before the first Activate or ConnectTo.
  TIdSocketHandle* Binding() const { return Binding_.get(); }
  std::string LocalAddress() const override;
  std::string PeerAddress() const override;

  // A host's addresses: 0 and the addresses in the order to try them, or an error number.
  using TResolver = std::function<int(const std::string& host, std::vector<std::string>& addresses)>;
  // Stands in for the system's resolver (LookupAddresses) for names; empty: the
  // system's. Addresses are never looked up. It runs on a thread of its own that may outlive a
  // connect that was stopped or ran out of time, so it must own what it uses.
  void SetResolver(TResolver resolver) { Resolver_ = std::move(resolver); }

 protected:
  // Waits until the socket is readable (or writable): false once the deadline has passed. Raises EIdAttemptStopped once the stop is asked, EIdSocketError when the wait fails.
  bool WaitSocket(bool forWrite, const TDeadline& deadline);

 private:
  // The host's addresses through the resolver, by deadline; raises EIdConnectTimeout when the
  // lookup takes longer and EIdAttemptStopped when the stop is asked meanwhile.
  int Lookup(const std::string& host, std::vector<std::string>& addresses, TDeadline deadline);
  void ApplyNagle(TIdSocketHandle& handle) const;

  std::unique_ptr<TIdSocketHandle> Binding_;
  bool UseNagle_ = true;
  TResolver Resolver_;
};

}  // namespace quillet
