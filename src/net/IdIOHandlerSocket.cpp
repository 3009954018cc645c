#include "net/IdIOHandlerSocket.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>

#include "net/IdDetachedWork.h"

namespace quillet {
namespace {

// The sockets of one connect, each with the address it is connecting to; destroying a handle
// closes its socket, so whatever is left when the connect ends closes with it.
struct TPendingConnect {
  std::unique_ptr<TIdSocketHandle> Handle;
  std::string Address;
};

}  // namespace

std::vector<std::string> InterleaveFamilies(const std::vector<std::string>& addresses) {
  std::vector<std::string> first, second;
  for (const std::string& address : addresses) {
    const bool sameAsFirst = IsIPv6Address(address) == IsIPv6Address(addresses.front());
    (sameAsFirst ? first : second).push_back(address);
  }
  std::vector<std::string> order;
  for (size_t i = 0; i < std::max(first.size(), second.size()); ++i) {
    if (i < first.size()) order.push_back(first[i]);
    if (i < second.size()) order.push_back(second[i]);
  }
  return order;
}

void TIdIOHandlerSocket::Activate() {
  TIdIOHandler::Activate();
  if (Binding_) {
    // Resetting forgets the descriptor, so an open one must be closed first or it would leak.
    Binding_->ReleaseSocket();
    Binding_->ResetAddresses(true);
  } else {
    Binding_ = std::make_unique<TIdSocketHandle>();
  }
}

void TIdIOHandlerSocket::Deactivate() {
  if (Binding_) Binding_->ReleaseSocket();
  TIdIOHandler::Deactivate();
}

void TIdIOHandlerSocket::ConnectTo(const std::string& host, int port, const std::string& boundIP,
                                   int boundPort, int clientPortMin, int clientPortMax,
                                   const TDeadline& deadline) {
  if (!Binding_) Activate();
  // The deadline is the one limit of the lookup and every connect.

  std::vector<std::string> addresses;
  if (IsIPAddress(host) || IsIPv6Address(host)) {
    addresses = {WithoutBrackets(host)};
  } else {
    ReportStatus(TIdStatus::hsResolving, host);
    const int error = Lookup(host, addresses, deadline);
    if (error != 0) ThrowSocketError(error);
  }

  // RFC 8305: the next address starts when the one before it has failed, or has not answered
  // within ConnectStaggerMs; the earlier ones keep going, and the first to connect wins.
  const std::vector<std::string> order = InterleaveFamilies(addresses);
  std::vector<TPendingConnect> pending;
  std::exception_ptr lastError;
  size_t next = 0;
  TDeadline nextStart = TDeadline::In(0);
  for (;;) {
    if (StopToken().StopRequested()) throw EIdAttemptStopped();
    if (deadline.Passed()) {
      // The one limit is spent: no address is left time to try.
      if (pending.empty() && next == order.size() && lastError) std::rethrow_exception(lastError);
      throw EIdConnectTimeout();
    }
    if (next < order.size() && (pending.empty() || nextStart.Passed())) {
      const std::string& address = order[next++];
      auto handle = std::make_unique<TIdSocketHandle>();
      try {
        handle->OpenHandleSocket(SOCK_STREAM, 0, IsIPv6Address(address) ? AF_INET6 : AF_INET);
        handle->SetIP(boundIP);
        handle->SetPort(boundPort);
        handle->SetClientPortMin(clientPortMin);
        handle->SetClientPortMax(clientPortMax);
        handle->BindLocal();
        handle->SetRemote(address, port);
        ApplyNagle(*handle);
        ReportStatus(TIdStatus::hsConnecting, address);
        if (handle->StartConnect()) {
          Binding_ = std::move(handle);
          return;
        }
        pending.push_back({std::move(handle), address});
        nextStart = TDeadline::In(ConnectStaggerMs);
      } catch (const EIdException&) {
        // The next address may answer, and starts at once; the error of the last one to fail is
        // the one to tell.
        lastError = std::current_exception();
        nextStart = TDeadline::In(0);
      }
      continue;
    }
    if (pending.empty()) std::rethrow_exception(lastError);

    std::vector<TSocket> writable;
    for (const TPendingConnect& p : pending) writable.push_back(p.Handle->OsSocket());
    const TDeadline until = next < order.size() ? deadline.Or(nextStart) : deadline;
    if (WaitForSockets(nullptr, &writable, nullptr, until, StopToken()) == 0)
      continue;  // time for the next address, or the limit
    for (auto it = pending.begin(); it != pending.end();) {
      if (std::find(writable.begin(), writable.end(), it->Handle->OsSocket()) == writable.end()) {
        ++it;
        continue;
      }
      try {
        it->Handle->FinishConnect();
        Binding_ = std::move(it->Handle);
        return;  // the others close as they go
      } catch (const EIdException&) {
        lastError = std::current_exception();
        it = pending.erase(it);
        nextStart = TDeadline::In(0);
      }
    }
  }
}

int TIdIOHandlerSocket::Lookup(const std::string& host, std::vector<std::string>& addresses,
                               TDeadline deadline) {
  TResolver resolve = Resolver_ ? Resolver_ : TResolver(LookupAddresses);
  if (!deadline.IsSet() && !StopToken().StopPossible()) return resolve(host, addresses);
  struct TFound {
    int Error = 0;
    std::vector<std::string> Addresses;
  };
  auto found = std::make_shared<TFound>();
  if (!RunDetachedWithin([found, resolve, host] { found->Error = resolve(host, found->Addresses); },
                         deadline, StopToken()))
    throw EIdConnectTimeout();
  addresses = std::move(found->Addresses);
  return found->Error;
}

std::string TIdIOHandlerSocket::LocalAddress() const {
  return Binding_ && Binding_->IsOpen() ? Binding_->IP() : std::string();
}

std::string TIdIOHandlerSocket::PeerAddress() const {
  return Binding_ && Binding_->IsOpen() ? Binding_->RemoteIP() : std::string();
}

bool TIdIOHandlerSocket::IsLinked() { return Binding_ && Binding_->IsOpen(); }

bool TIdIOHandlerSocket::WaitSocket(bool forWrite, const TDeadline& deadline) {
  if (!Binding_) throw EIdConnClosedGracefully();
  return Binding_->Wait(forWrite, deadline, StopToken());
}

bool TIdIOHandlerSocket::WaitReadable(const TDeadline& deadline) {
  return WaitSocket(false, deadline);
}

int TIdIOHandlerSocket::ReceiveData(void* buffer, int length) {
  CheckLinked();
  for (;;) {
    const int received = Binding_->ReceiveData(buffer, length);
    if (!CheckSocketResult(received, {WSAEWOULDBLOCK})) return received;
    WaitSocket(false, TDeadline());  // as a blocking receive would
  }
}

int TIdIOHandlerSocket::SendData(const void* buffer, int length) {
  CheckLinked();
  const TDeadline deadline = TDeadline::InOrNone(WriteTimeout());
  for (;;) {
    // A stopped attempt sends nothing more, even where the socket has room.
    if (StopToken().StopRequested()) throw EIdAttemptStopped();
    const int sent = Binding_->SendData(buffer, length);
    if (!CheckSocketResult(sent, {WSAEWOULDBLOCK})) return sent;
    if (!WaitSocket(true, deadline)) ThrowSocketError(WSAETIMEDOUT);
  }
}

void TIdIOHandlerSocket::SetUseNagle(bool v) {
  UseNagle_ = v;
  if (IsLinked()) ApplyNagle(*Binding_);
}

void TIdIOHandlerSocket::ApplyNagle(TIdSocketHandle& handle) const {
  const int noDelay = UseNagle_ ? 0 : 1;
  handle.SetOption(IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
}

void TIdIOHandlerSocket::SetBulkSends(bool bulk) {
  if (!IsLinked()) return;
  // Rather than a cork (TCP_CORK), which would save the one short packet a block may end in:
  // measured against a peer on the same machine, corked blocks took a fifth longer.
  const int noDelay = bulk || !UseNagle_ ? 1 : 0;
  // Not checked: a socket that refuses only sends as it did.
  SockSetOption(Binding_->OsSocket(), IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
}

}  // namespace quillet
