#include "net/IdIOHandlerSocket.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>


namespace quillet {
namespace {

constexpr int ConnectStepMs = 125;

TIdStack& Stack() { return *SocketStack(); }  // a handler is a component: the stack lives

}  // namespace

TIdConnectThread::~TIdConnectThread() { WaitFor(); }

void TIdConnectThread::Start() { Thread_ = std::thread([this] { Execute(); }); }

void TIdConnectThread::WaitFor() {
  if (Thread_.joinable()) Thread_.join();
}

void TIdConnectThread::Execute() {
  try {
    // The numbers a connect ends with when its socket is closed or shut down under it at a
    // time-out: 10009 and 10038 for a descriptor already closed, 10054 for a connect in
    // progress that Linux aborts on shutdown. Only then are they expected; a connect that
    // fails with them by itself has failed.
    const int result = Binding_.ConnectRemote();
    if (Cancelled_.load(std::memory_order_acquire))
      Stack().CheckSocketResult(result, {WSAEBADF, WSAENOTSOCK, WSAECONNRESET});
    else
      Stack().CheckSocketResult(result);
  } catch (const EIdSocketError& e) {
    Failed_ = true;
    FailureText_ = e.what();
    FailureNumber_ = e.ErrorNumber;
  } catch (const std::exception& e) {
    Failed_ = true;
    FailureText_ = e.what();
  } catch (...) {
    Failed_ = true;
    FailureText_ = "Connect failed.";
  }
  Finished_.store(true, std::memory_order_release);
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
                                   int timeoutMs) {
  if (!Binding_) Activate();
  TIdStack& stack = Stack();
  const bool limited = timeoutMs != -1 && timeoutMs != 0 && timeoutMs != -2;
  const TDateTime start = Clock().MonotonicNow();
  // What is left of the one limit of the lookup and every connect.
  const auto remainingMs = [&]() -> int {
    const double spent = (Clock().MonotonicNow() - start) * 86400000.0;
    return static_cast<int>(timeoutMs - std::max(spent, 0.0));
  };

  std::vector<std::string> addresses;
  if (stack.IsIPAddress(host) || IsIPv6Address(host)) {
    addresses = {WithoutBrackets(host)};
  } else {
    ReportStatus(TIdStatus::hsResolving, host);
    const int error = Lookup(host, addresses, limited ? timeoutMs : -2);
    if (error != 0) stack.ThrowSocketError(error);
  }

  for (size_t i = 0; i < addresses.size(); ++i) {
    const std::string& address = addresses[i];
    const bool last = i + 1 == addresses.size();
    try {
      Binding_->OpenHandleSocket(SOCK_STREAM, 0, IsIPv6Address(address) ? AF_INET6 : AF_INET);
      Binding_->SetIP(boundIP);
      Binding_->SetPort(boundPort);
      Binding_->SetClientPortMin(clientPortMin);
      Binding_->SetClientPortMax(clientPortMax);
      Binding_->BindLocal();
      Binding_->SetRemote(address, port);
      ApplyNagle();
      ReportStatus(TIdStatus::hsConnecting, address);

      if (!limited) {
        if (timeoutMs == -2)
          ConnectWithTimeout(timeoutMs);
        else
          stack.CheckSocketResult(Binding_->ConnectRemote());
      } else {
        const int left = remainingMs();
        if (left <= 0) {
          Deactivate();  // as a connect that ran out of time leaves it
          throw EIdConnectTimeout();
        }
        ConnectWithTimeout(left);
      }
      // Only now: on Linux a send time-out would also cut the connect short.
      ApplyWriteTimeout();
      return;
    } catch (const EIdConnectTimeout&) {
      throw;  // the one limit is spent: no address is left time to try
    } catch (const EIdAttemptStopped&) {
      throw;
    } catch (const EIdException&) {
      // The next address may answer; the error of the last one is the one to tell.
      if (last) throw;
      Binding_->ReleaseSocket();
    }
  }
}

int TIdIOHandlerSocket::Lookup(const std::string& host, std::vector<std::string>& addresses,
                               int timeoutMs) {
  TResolver resolve = Resolver_ ? Resolver_ : TResolver(TIdStack::LookupAddresses);
  if (timeoutMs == -2) return resolve(host, addresses);

  // The system's resolver cannot be stopped: a lookup that outlives the limit finishes on its
  // own thread and drops its result.
  struct TLookup {
    std::mutex Lock;
    std::condition_variable Done;
    bool Finished = false;
    int Error = 0;
    std::vector<std::string> Addresses;
  };
  auto lookup = std::make_shared<TLookup>();
  const TStopToken& stop = StopToken();
  std::thread([lookup, resolve, host] {
    std::vector<std::string> found;
    const int error = resolve(host, found);
    std::lock_guard<std::mutex> lock(lookup->Lock);
    lookup->Error = error;
    lookup->Addresses = std::move(found);
    lookup->Finished = true;
    lookup->Done.notify_all();
  }).detach();
  std::unique_lock<std::mutex> lock(lookup->Lock);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!lookup->Finished) {
    if (stop.StopRequested()) throw EIdAttemptStopped();
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) throw EIdConnectTimeout();
    lookup->Done.wait_for(lock, std::min<std::chrono::steady_clock::duration>(
                                    deadline - now, std::chrono::milliseconds(StopCheckMs)));
  }
  addresses = std::move(lookup->Addresses);
  return lookup->Error;
}

void TIdIOHandlerSocket::ConnectWithTimeout(int timeoutMs) {
  TIdConnectThread thread(*Binding_);
  thread.Start();

  const bool unlimited = timeoutMs == -2;
  int remaining = unlimited ? ConnectStepMs + 1 : timeoutMs;
  bool stopped = StopToken().StopRequested();
  while (ConnectStepMs < remaining && !stopped) {
    Clock().Sleep(ConnectStepMs);
    remaining = unlimited ? ConnectStepMs + 1 : remaining - ConnectStepMs;
    if (thread.Finished()) {
      remaining = 0;
      break;
    }
    stopped = StopToken().StopRequested();
  }
  if (!stopped) Clock().Sleep(std::max(remaining, 0));

  if (stopped || !thread.Finished()) {
    // Closing a descriptor does not wake a thread blocked in connect() on Linux, and a
    // connect that only starts after the close could reach a reused descriptor. A shutdown
    // ends a connect in progress, so shut down until the thread has left connect(), and
    // close the socket only then.
    thread.Cancel();
    while (!thread.Finished()) {
      Stack().Shutdown(Binding_->OsSocket(), SHUT_RDWR);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    thread.WaitFor();
    Deactivate();
    if (stopped) throw EIdAttemptStopped();
    throw EIdConnectTimeout();
  }

  thread.WaitFor();
  if (thread.Failed()) {
    if (thread.FailureNumber() != 0)
      throw EIdSocketError(thread.FailureNumber(), thread.FailureText());
    throw EIdConnectException(thread.FailureText());
  }
}

bool TIdIOHandlerSocket::IsLinked() { return Binding_ && Binding_->IsOpen(); }

bool TIdIOHandlerSocket::WaitReadable(int timeoutMs) {
  if (!Binding_) throw EIdConnClosedGracefully();
  return WaitWatchingStop(StopToken(), timeoutMs, [this](int ms) { return Binding_->WaitReadable(ms); });
}

int TIdIOHandlerSocket::ReceiveData(void* buffer, int length) {
  CheckLinked();
  return Binding_->ReceiveData(buffer, length);
}

int TIdIOHandlerSocket::SendData(const void* buffer, int length) {
  CheckLinked();
  // The socket's send limit is one slice (ApplyWriteTimeout): a send that finds no room for a
  // whole slice reports "would block", and the stop request and WriteTimeout are looked at
  // between slices.
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    if (StopToken().StopRequested()) throw EIdAttemptStopped();
    const int sent = Binding_->SendData(buffer, length);
    if (sent != -1 || SocketLastError() != WSAEWOULDBLOCK) return sent;
    if (WriteTimeout() > 0 &&
        std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(WriteTimeout())) {
      SetSocketLastError(WSAETIMEDOUT);
      return -1;
    }
  }
}

void TIdIOHandlerSocket::SetWriteTimeout(int ms) {
  TIdIOHandler::SetWriteTimeout(ms);
  if (IsLinked()) ApplyWriteTimeout();
}

void TIdIOHandlerSocket::ApplyWriteTimeout() {
  // One slice of the wait for room; SendData counts the slices against WriteTimeout.
  const int ms = WriteTimeout() > 0 ? std::min(WriteTimeout(), StopCheckMs) : StopCheckMs;
  const timeval limit{ms / 1000, (ms % 1000) * 1000};
  Binding_->SetOption(SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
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

TClock& TIdIOHandlerSocket::Clock() { return Clock_ ? *Clock_ : SystemClock(); }

}  // namespace quillet
