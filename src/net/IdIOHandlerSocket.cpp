#include "net/IdIOHandlerSocket.h"

#include <algorithm>
#include <chrono>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>

#include "platform/StopRequest.h"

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
    const int result = Binding_.ConnectRemote(AF_INET);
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
  Binding_->OpenHandleSocket(SOCK_STREAM, 0);
  Binding_->SetIP(boundIP);
  Binding_->SetPort(boundPort);
  Binding_->SetClientPortMin(clientPortMin);
  Binding_->SetClientPortMax(clientPortMax);
  Binding_->BindLocal();

  if (!stack.IsIPAddress(host)) ReportStatus(TIdStatus::hsResolving, host);
  Binding_->SetRemote(stack.LookupHost(host), port);
  ApplyNagle();
  ReportStatus(TIdStatus::hsConnecting, Binding_->RemoteIP());

  if (timeoutMs == -1 || timeoutMs == 0)
    stack.CheckSocketResult(Binding_->ConnectRemote(AF_INET));
  else
    ConnectWithTimeout(timeoutMs);
  // Only now: on Linux a send time-out would also cut the connect short.
  ApplyWriteTimeout();
}

void TIdIOHandlerSocket::ConnectWithTimeout(int timeoutMs) {
  TIdConnectThread thread(*Binding_);
  thread.Start();

  const bool unlimited = timeoutMs == -2;
  int remaining = unlimited ? ConnectStepMs + 1 : timeoutMs;
  bool stopped = StopRequested();
  while (ConnectStepMs < remaining && !stopped) {
    Clock().Sleep(ConnectStepMs);
    remaining = unlimited ? ConnectStepMs + 1 : remaining - ConnectStepMs;
    if (thread.Finished()) {
      remaining = 0;
      break;
    }
    stopped = StopRequested();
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
  return WaitWatchingStop(timeoutMs, [this](int ms) { return Binding_->WaitReadable(ms); });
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
    if (StopRequested()) throw EIdAttemptStopped();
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

TClock& TIdIOHandlerSocket::Clock() { return Clock_ ? *Clock_ : SystemClock(); }

}  // namespace quillet
