#include "ScriptedServer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace quillet::test {
namespace {

using Clock = std::chrono::steady_clock;

// Waits are cut into slices so that a stop request is seen quickly.
constexpr int SliceMs = 50;

// Polls fd for events in slices until it is ready, the limit passes or stop is set.
bool WaitFor(int fd, short events, int limitMs, const std::atomic<bool>& stop) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(limitMs);
  while (!stop.load()) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, events, 0};
    const int r = poll(&p, 1, static_cast<int>(std::min<long long>(left, SliceMs)));
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) return false;
  }
  return false;
}

}  // namespace

TScriptedServer::~TScriptedServer() {
  Stop_ = true;
  if (Thread_.joinable()) Thread_.join();
  if (ClientFd_ >= 0) close(ClientFd_);
  if (ListenFd_ >= 0) close(ListenFd_);
}

TScriptedServer& TScriptedServer::Send(const std::string& bytes) {
  Script_.push_back({TStep::TKind::Send, bytes});
  return *this;
}

TScriptedServer& TScriptedServer::AwaitLine() {
  Script_.push_back({TStep::TKind::AwaitLine, {}});
  return *this;
}

TScriptedServer& TScriptedServer::Close() {
  Script_.push_back({TStep::TKind::Close, {}});
  return *this;
}

TScriptedServer& TScriptedServer::Abort() {
  Script_.push_back({TStep::TKind::Abort, {}});
  return *this;
}

int TScriptedServer::Start() {
  ListenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  if (ListenFd_ < 0 || bind(ListenFd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
      listen(ListenFd_, 1) != 0 || getsockname(ListenFd_, reinterpret_cast<sockaddr*>(&sa), &len) != 0)
    throw std::runtime_error("scripted server: cannot listen on 127.0.0.1");
  Port_ = ntohs(sa.sin_port);
  Thread_ = std::thread([this] { Run(); });
  return Port_;
}

bool TScriptedServer::WaitDone(int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!Done_.load()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::string TScriptedServer::Received() const {
  std::lock_guard<std::mutex> lock(Lock_);
  return Received_;
}

std::string TScriptedServer::Error() const {
  std::lock_guard<std::mutex> lock(Lock_);
  return Error_;
}

void TScriptedServer::Fail(const std::string& why) {
  std::lock_guard<std::mutex> lock(Lock_);
  if (Error_.empty()) Error_ = why;
}

bool TScriptedServer::ReadSome(int waitMs) {
  if (!WaitFor(ClientFd_, POLLIN, waitMs, Stop_)) return false;
  char buffer[4096];
  const ssize_t n = read(ClientFd_, buffer, sizeof buffer);
  if (n <= 0) return false;
  std::lock_guard<std::mutex> lock(Lock_);
  Received_.append(buffer, static_cast<size_t>(n));
  return true;
}

bool TScriptedServer::RunStep(const TStep& step, size_t& linesAwaited) {
  switch (step.Kind) {
    case TStep::TKind::Send: {
      size_t done = 0;
      while (done < step.Bytes.size()) {
        if (!WaitFor(ClientFd_, POLLOUT, StepLimitMs_, Stop_)) {
          Fail("send timed out");
          return false;
        }
        const ssize_t n = send(ClientFd_, step.Bytes.data() + done, step.Bytes.size() - done,
                               MSG_NOSIGNAL);
        if (n < 0) {
          Fail("send failed");
          return false;
        }
        done += static_cast<size_t>(n);
      }
      return true;
    }
    case TStep::TKind::AwaitLine: {
      ++linesAwaited;
      const auto lines = [this] {
        const std::string r = Received();
        return static_cast<size_t>(std::count(r.begin(), r.end(), '\n'));
      };
      const auto deadline = Clock::now() + std::chrono::milliseconds(StepLimitMs_);
      while (lines() < linesAwaited) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0 || !ReadSome(static_cast<int>(left))) {
          Fail("no line from the client");
          return false;
        }
      }
      return true;
    }
    case TStep::TKind::Abort: {
      const linger reset{1, 0};  // close with RST instead of FIN
      setsockopt(ClientFd_, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
      [[fallthrough]];
    }
    case TStep::TKind::Close:
      close(ClientFd_);
      ClientFd_ = -1;
      return false;
  }
  return false;
}

void TScriptedServer::Run() {
  if (!WaitFor(ListenFd_, POLLIN, StepLimitMs_, Stop_)) {
    Fail("no client connected");
  } else {
    ClientFd_ = accept4(ListenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (ClientFd_ < 0) {
      Fail("accept failed");
    } else {
      size_t linesAwaited = 0;
      bool open = true;
      for (const TStep& step : Script_)
        if (!(open = RunStep(step, linesAwaited))) break;
      // Without a close in the script, keep recording until the client closes.
      if (open)
        while (ReadSome(StepLimitMs_)) {
        }
    }
  }
  Done_ = true;
}

}  // namespace quillet::test
