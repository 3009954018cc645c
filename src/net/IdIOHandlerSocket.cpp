#include "net/IdIOHandlerSocket.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <mutex>
#include <thread>

namespace quillet {
namespace {

TIdStack& Stack() { return *SocketStack(); }  // a handler is a component: the stack lives

// One lookup on a thread of its own: the system's resolver cannot be stopped, so a lookup that
// outlives the wait finishes there and drops its result. Its end makes Done readable.
struct TLookup {
  TLookup() : Done(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (Done < 0) Stack().ThrowSocketError(MapErrno(errno));
  }
  ~TLookup() { ::close(Done); }
  TLookup(const TLookup&) = delete;
  TLookup& operator=(const TLookup&) = delete;

  std::mutex Lock;
  int Done;
  int Error = 0;
  std::vector<std::string> Addresses;
};

// The sockets of one connect, each with the address it is connecting to; destroying a handle
// closes its socket, so whatever is left when the connect ends closes with it.
struct TPendingConnect {
  std::unique_ptr<TIdSocketHandle> Handle;
  std::string Address;
};

}  // namespace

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
                                   int timeoutMs) {
  if (!Binding_) Activate();
  TIdStack& stack = Stack();
  // The one limit of the lookup and every connect.
  const TDeadline deadline = timeoutMs > 0 ? TDeadline::In(timeoutMs) : TDeadline();

  std::vector<std::string> addresses;
  if (stack.IsIPAddress(host) || IsIPv6Address(host)) {
    addresses = {WithoutBrackets(host)};
  } else {
    ReportStatus(TIdStatus::hsResolving, host);
    const int error = Lookup(host, addresses, deadline);
    if (error != 0) stack.ThrowSocketError(error);
  }

  std::vector<TPendingConnect> pending;
  std::exception_ptr lastError;
  size_t next = 0;
  for (;;) {
    if (StopToken().StopRequested()) throw EIdAttemptStopped();
    // The next address starts once the ones before it have failed.
    if (pending.empty() && next < addresses.size()) {
      const std::string& address = addresses[next++];
      auto handle = std::make_unique<TIdSocketHandle>();
      try {
        handle->OpenHandleSocket(SOCK_STREAM, 0, IsIPv6Address(address) ? AF_INET6 : AF_INET);
        handle->SetIP(boundIP);
        handle->SetPort(boundPort);
        handle->SetClientPortMin(clientPortMin);
        handle->SetClientPortMax(clientPortMax);
        handle->BindLocal();
        handle->SetRemote(address, port);
        const int noDelay = UseNagle_ ? 0 : 1;
        handle->SetOption(IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
        ReportStatus(TIdStatus::hsConnecting, address);
        if (handle->StartConnect()) {
          Binding_ = std::move(handle);
          return;
        }
        pending.push_back({std::move(handle), address});
      } catch (const EIdException&) {
        // The next address may answer; the error of the last one is the one to tell.
        lastError = std::current_exception();
      }
      continue;
    }
    if (pending.empty()) std::rethrow_exception(lastError);

    std::vector<TSocket> writable;
    for (const TPendingConnect& p : pending) writable.push_back(p.Handle->OsSocket());
    if (stack.WaitForSockets(nullptr, &writable, nullptr, deadline.LeftMs(), StopToken()) == 0)
      throw EIdConnectTimeout();  // the one limit is spent: no address is left time to try
    for (auto it = pending.begin(); it != pending.end();) {
      if (std::find(writable.begin(), writable.end(), it->Handle->OsSocket()) == writable.end()) {
        ++it;
        continue;
      }
      try {
        it->Handle->FinishConnect();
        Binding_ = std::move(it->Handle);
        return;
      } catch (const EIdException&) {
        lastError = std::current_exception();
        it = pending.erase(it);
      }
    }
  }
}

int TIdIOHandlerSocket::Lookup(const std::string& host, std::vector<std::string>& addresses,
                               TDeadline deadline) {
  TResolver resolve = Resolver_ ? Resolver_ : TResolver(TIdStack::LookupAddresses);
  if (!deadline.IsSet() && !StopToken().StopPossible()) return resolve(host, addresses);

  auto lookup = std::make_shared<TLookup>();
  std::thread([lookup, resolve, host] {
    std::vector<std::string> found;
    const int error = resolve(host, found);
    {
      std::lock_guard<std::mutex> lock(lookup->Lock);
      lookup->Error = error;
      lookup->Addresses = std::move(found);
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(lookup->Done, &one, sizeof one);
  }).detach();

  std::vector<TSocket> done{lookup->Done};
  if (Stack().WaitForSockets(&done, nullptr, nullptr, deadline.LeftMs(), StopToken()) == 0)
    throw EIdConnectTimeout();
  std::lock_guard<std::mutex> lock(lookup->Lock);
  addresses = std::move(lookup->Addresses);
  return lookup->Error;
}

bool TIdIOHandlerSocket::IsLinked() { return Binding_ && Binding_->IsOpen(); }

bool TIdIOHandlerSocket::WaitSocket(bool forWrite, int timeoutMs) {
  if (!Binding_) throw EIdConnClosedGracefully();
  return Binding_->Wait(forWrite, timeoutMs, StopToken());
}

bool TIdIOHandlerSocket::WaitReadable(int timeoutMs) { return WaitSocket(false, timeoutMs); }

int TIdIOHandlerSocket::ReceiveData(void* buffer, int length) {
  CheckLinked();
  for (;;) {
    const int received = Binding_->ReceiveData(buffer, length);
    if (!Stack().CheckSocketResult(received, {WSAEWOULDBLOCK})) return received;
    WaitSocket(false, -2);  // as a blocking receive would
  }
}

int TIdIOHandlerSocket::SendData(const void* buffer, int length) {
  CheckLinked();
  const TDeadline deadline = TDeadline::InOrNone(WriteTimeout());
  for (;;) {
    // A stopped attempt sends nothing more, even where the socket has room.
    if (StopToken().StopRequested()) throw EIdAttemptStopped();
    const int sent = Binding_->SendData(buffer, length);
    if (!Stack().CheckSocketResult(sent, {WSAEWOULDBLOCK})) return sent;
    if (!WaitSocket(true, deadline.LeftMs())) Stack().ThrowSocketError(WSAETIMEDOUT);
  }
}

void TIdIOHandlerSocket::SetUseNagle(bool v) {
  UseNagle_ = v;
  if (IsLinked()) ApplyNagle();
}

void TIdIOHandlerSocket::ApplyNagle() {
  const int noDelay = UseNagle_ ? 0 : 1;
  Binding_->SetOption(IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
}

void TIdIOHandlerSocket::SetBulkSends(bool bulk) {
  if (!IsLinked()) return;
  // Rather than a cork (TCP_CORK), which would save the one short packet a block may end in:
  // measured against a peer on the same machine, corked blocks took a fifth longer.
  const int noDelay = bulk || !UseNagle_ ? 1 : 0;
  // Not checked: a socket that refuses only sends as it did.
  Stack().SetSocketOption(Binding_->OsSocket(), IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
}

}  // namespace quillet
