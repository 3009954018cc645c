/*
 * Runs a TCP server on a thread of its own that plays a script built beforehand with the chained
 * step methods. Start listens on a loopback port and starts the thread, which accepts one client
 * and runs the steps in order, ending at the first that fails or closes. Bytes from the client go
 * into Received_ and the first failure's reason into Error_, both under Lock_, so the test thread
 * can read them meanwhile; Done_ tells it the thread has finished. Each step waits at most
 * StepLimitMs_, in slices, so Stop_ from the destructor ends any wait quickly.
 */
#include "ScriptedServer.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "WaitUntil.h"

namespace quillet::test {
namespace {

using Clock = std::chrono::steady_clock;

// Waits are cut into slices so that a stop request is seen quickly.
constexpr int SliceMs = 50;

// Whole milliseconds until deadline, rounded down and never below 0, so 0 means it has passed or
// is under 1 ms away.
int MsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::max<long long>(left.count(), 0));
}

// Polls fd for events in slices until it is ready, the limit passes or stop is set.
bool WaitFor(int fd, short events, int limitMs, const std::atomic<bool>& stop) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(limitMs);
  while (!stop.load()) {
    const int left = MsLeft(deadline);
    // A deadline already passed returns false without polling, so a limit of 0 never waits.
    if (left == 0) return false;
    pollfd p{fd, events, 0};
    const int r = poll(&p, 1, std::min(left, SliceMs));
    if (r > 0) return true;
    // An interrupted poll is tried again; any other poll error ends the wait as not ready.
    if (r < 0 && errno != EINTR) return false;
  }
  return false;
}

}  // namespace

// Owns the OpenSSL context and the session of the client connection; the session is freed before
// the context it came from.
struct TScriptedServer::TTls {
  ~TTls() {
    SSL_free(Ssl);
    SSL_CTX_free(Context);
  }
  SSL_CTX* Context = nullptr;
  SSL* Ssl = nullptr;

  // Runs one OpenSSL call on the non-blocking socket until it gets on or the deadline
  // passes; the call's result, or 0 when it failed or ran out of time.
  template <class F>
  int Call(int fd, Clock::time_point deadline, const std::atomic<bool>& stop, F call) {
    for (;;) {
      // Empties the thread's error queue so SSL_get_error judges only this call.
      ERR_clear_error();
      const int r = call();
      if (r > 0) return r;
      const int kind = SSL_get_error(Ssl, r);
      // Only a want-read or want-write is worth waiting for; any other result, a closed connection
      // included, gives 0.
      if (kind != SSL_ERROR_WANT_READ && kind != SSL_ERROR_WANT_WRITE) return 0;
      if (!WaitFor(fd, kind == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, MsLeft(deadline), stop))
        return 0;
    }
  }
};

TScriptedServer::TScriptedServer(int stepLimitMs) : StepLimitMs_(stepLimitMs) {}

// Stop_ is set before the join so that a waiting thread leaves within one slice. The join comes
// before TLS and the client socket, which the thread uses, are freed.
TScriptedServer::~TScriptedServer() {
  Stop_ = true;
  if (Thread_.joinable()) Thread_.join();
  Tls_.reset();
  if (ClientFd_ >= 0) close(ClientFd_);
}

TScriptedServer& TScriptedServer::Send(const std::string& bytes) {
  // A step holds its kind, bytes (or certificate file), key file, milliseconds and action; fields
  // its kind does not use stay empty.
  Script_.push_back({TStep::TKind::Send, bytes, {}, 0, {}});
  return *this;
}

TScriptedServer& TScriptedServer::AwaitLine() {
  Script_.push_back({TStep::TKind::AwaitLine, {}, {}, 0, {}});
  return *this;
}

TScriptedServer& TScriptedServer::AwaitText(const std::string& text) {
  Script_.push_back({TStep::TKind::AwaitText, text, {}, 0, {}});
  return *this;
}

TScriptedServer& TScriptedServer::Close() {
  Script_.push_back({TStep::TKind::Close, {}, {}, 0, {}});
  return *this;
}

TScriptedServer& TScriptedServer::Abort() {
  Script_.push_back({TStep::TKind::Abort, {}, {}, 0, {}});
  return *this;
}

TScriptedServer& TScriptedServer::StartTls(const std::string& certFile, const std::string& keyFile) {
  Script_.push_back({TStep::TKind::StartTls, certFile, keyFile, 0, {}});
  return *this;
}

TScriptedServer& TScriptedServer::Pause(int ms) {
  Script_.push_back({TStep::TKind::Pause, {}, {}, ms, {}});
  return *this;
}

TScriptedServer& TScriptedServer::Do(std::function<void()> action) {
  Script_.push_back({TStep::TKind::Do, {}, {}, 0, std::move(action)});
  return *this;
}

int TScriptedServer::Start() {
  // Listening starts before the thread, so the returned port already takes the connect; a backlog
  // of 1 serves the single client.
  Listener_.emplace(1);
  Thread_ = std::thread([this] { Run(); });
  return Listener_->Port();
}

bool TScriptedServer::WaitDone(int timeoutMs) {
  return WaitUntil(timeoutMs, [this] { return Done_.load(); }, 5);
}

std::string TScriptedServer::Received() const {
  std::lock_guard<std::mutex> lock(Lock_);
  return Received_;
}

std::string TScriptedServer::Error() const {
  std::lock_guard<std::mutex> lock(Lock_);
  return Error_;
}

std::string TScriptedServer::TlsServerName() const {
  std::lock_guard<std::mutex> lock(Lock_);
  return TlsServerName_;
}

// Only the first reason is kept, so failures that follow from it do not hide it.
void TScriptedServer::Fail(const std::string& why) {
  std::lock_guard<std::mutex> lock(Lock_);
  if (Error_.empty()) Error_ = why;
}

// Makes one read of up to 4096 bytes, through TLS once it has started. It returns false on
// time-out, stop, close or error, and callers treat each of these as the end of input.
bool TScriptedServer::ReadSome(int waitMs) {
  char buffer[4096];
  ssize_t n;
  if (Tls_) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    n = Tls_->Call(ClientFd_, deadline, Stop_,
                   [&] { return SSL_read(Tls_->Ssl, buffer, sizeof buffer); });
  } else {
    if (!WaitFor(ClientFd_, POLLIN, waitMs, Stop_)) return false;
    n = read(ClientFd_, buffer, sizeof buffer);
  }
  if (n <= 0) return false;
  std::lock_guard<std::mutex> lock(Lock_);
  Received_.append(buffer, static_cast<size_t>(n));
  return true;
}

bool TScriptedServer::RunStep(const TStep& step, size_t& linesAwaited) {
  switch (step.Kind) {
    case TStep::TKind::Send:
      return SendAll(step.Bytes);
    case TStep::TKind::StartTls:
      return AcceptTls(step);
    case TStep::TKind::Pause: {
      const auto end = Clock::now() + std::chrono::milliseconds(step.Ms);
      while (!Stop_.load() && Clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(SliceMs, MsLeft(end) + 1)));
      return !Stop_.load();
    }
    case TStep::TKind::Do:
      step.Action();
      return true;
    case TStep::TKind::AwaitLine: {
      // The n-th line awaited needs n LFs in all bytes received so far. For example, after two
      // AwaitLine steps, "EHLO x\r\nQUIT\r\n" arriving in one write satisfies both with no further
      // read.
      ++linesAwaited;
      const auto lines = [this] {
        const std::string r = Received();
        return static_cast<size_t>(std::count(r.begin(), r.end(), '\n'));
      };
      const auto deadline = Clock::now() + std::chrono::milliseconds(StepLimitMs_);
      while (lines() < linesAwaited) {
        const int left = MsLeft(deadline);
        if (left == 0 || !ReadSome(left)) {
          Fail("no line from the client");
          return false;
        }
      }
      return true;
    }
    case TStep::TKind::AwaitText: {
      const auto deadline = Clock::now() + std::chrono::milliseconds(StepLimitMs_);
      size_t at;
      // Searches every byte received, including those from before this step began.
      while ((at = Received().find(step.Bytes)) == std::string::npos) {
        const int left = MsLeft(deadline);
        if (left == 0 || !ReadSome(left)) {
          Fail("no \"" + step.Bytes + "\" from the client");
          return false;
        }
      }
      // Later AwaitLine steps count from the end of the text.
      const std::string upTo = Received().substr(0, at + step.Bytes.size());
      // For example, Received "HELO\r\nDATA x" and text "DATA" give upTo "HELO\r\nDATA" with one
      // LF. The next AwaitLine then waits for a second LF, the end of the line holding the text.
      linesAwaited = static_cast<size_t>(std::count(upTo.begin(), upTo.end(), '\n'));
      return true;
    }
    case TStep::TKind::Abort:
    case TStep::TKind::Close:
      if (step.Kind == TStep::TKind::Abort) {
        const linger reset{1, 0};  // close with RST instead of FIN
        setsockopt(ClientFd_, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
      } else if (Tls_) {
        SSL_shutdown(Tls_->Ssl);  // one try at a close notice
      }
      Tls_.reset();
      close(ClientFd_);
      ClientFd_ = -1;
      // False in both cases: no later step can use the socket, and Run does not read on after it.
      return false;
  }
  return false;
}

// Loops because send and SSL_write may take fewer bytes than asked. The whole write shares one
// deadline of StepLimitMs_.
bool TScriptedServer::SendAll(const std::string& bytes) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(StepLimitMs_);
  size_t done = 0;
  while (done < bytes.size()) {
    const char* data = bytes.data() + done;
    const size_t size = bytes.size() - done;
    ssize_t n;
    if (Tls_) {
      n = Tls_->Call(ClientFd_, deadline, Stop_,
                     [&] { return SSL_write(Tls_->Ssl, data, static_cast<int>(size)); });
    } else {
      if (!WaitFor(ClientFd_, POLLOUT, MsLeft(deadline), Stop_)) {
        Fail("send timed out");
        return false;
      }
      // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE instead of raising SIGPIPE.
      n = send(ClientFd_, data, size, MSG_NOSIGNAL);
    }
    if (n <= 0) {
      Fail("send failed");
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

bool TScriptedServer::AcceptTls(const TStep& step) {
  Tls_ = std::make_unique<TTls>();
  Tls_->Context = SSL_CTX_new(TLS_server_method());
  if (!Tls_->Context || SSL_CTX_use_certificate_chain_file(Tls_->Context, step.Bytes.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(Tls_->Context, step.Key.c_str(), SSL_FILETYPE_PEM) != 1) {
    Fail("the TLS certificate or key cannot be loaded");
    return false;
  }
  Tls_->Ssl = SSL_new(Tls_->Context);
  // Non-blocking, OpenSSL calls return want-read or want-write instead of blocking, so Call waits
  // in slices and sees Stop_.
  fcntl(ClientFd_, F_SETFL, fcntl(ClientFd_, F_GETFL) | O_NONBLOCK);
  SSL_set_fd(Tls_->Ssl, ClientFd_);
  const auto deadline = Clock::now() + std::chrono::milliseconds(StepLimitMs_);
  if (Tls_->Call(ClientFd_, deadline, Stop_, [&] { return SSL_accept(Tls_->Ssl); }) != 1) {
    Fail("the TLS handshake failed");
    return false;
  }
  // The host name from the client's SNI extension, or empty when it sent none.
  const char* name = SSL_get_servername(Tls_->Ssl, TLSEXT_NAMETYPE_host_name);
  std::lock_guard<std::mutex> lock(Lock_);
  TlsServerName_ = name ? name : "";
  return true;
}

void TScriptedServer::Run() {
  // OpenSSL writes to the socket with write(): a client that has gone must give EPIPE, not
  // end the test program.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
  // Waiting in slices before accepting lets a stop or the step limit end a run where no client
  // connects, so Accept needs no wait of its own.
  if (!WaitFor(Listener_->Fd(), POLLIN, StepLimitMs_, Stop_)) {
    Fail("no client connected");
  } else {
    ClientFd_ = Listener_->Accept(0);
    if (ClientFd_ < 0) {
      Fail("accept failed");
    } else {
      size_t linesAwaited = 0;
      bool open = true;
      // A step returning false ends the script and leaves open false, which skips the trailing
      // reads.
      for (const TStep& step : Script_)
        if (!(open = RunStep(step, linesAwaited))) break;
      // Without a close in the script, keep recording until the client closes.
      if (open)
        while (ReadSome(StepLimitMs_)) {
        }
    }
  }
  // Set after all of this thread's work on the client, so a test that sees it can read the final
  // results.
  Done_ = true;
}

}  // namespace quillet::test
