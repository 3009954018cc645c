#include "net/IdIOHandler.h"

#include <algorithm>
#include <chrono>


namespace quillet {

bool WaitWatchingStop(const TStopToken& stop, int timeoutMs,
                      const std::function<bool(int sliceMs)>& wait) {
  using Clock = std::chrono::steady_clock;
  const bool unlimited = timeoutMs < 0;
  const auto deadline = Clock::now() + std::chrono::milliseconds(unlimited ? 0 : timeoutMs);
  for (;;) {
    if (stop.StopRequested()) throw EIdAttemptStopped();
    int slice = StopCheckMs;
    if (!unlimited) {
      // Rounded up, so the wait never ends before its limit.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      slice = static_cast<int>(std::clamp<int64_t>(left.count(), 0, StopCheckMs));
    }
    if (wait(slice)) return true;
    if (!unlimited && Clock::now() >= deadline) return false;
  }
}

TIdIOHandler::~TIdIOHandler() {
  // Move the list out first: a watcher may unregister while it is told.
  auto notifications = std::move(FreeNotifications_);
  for (auto& [watcher, notify] : notifications) notify(*this);
}

void TIdIOHandler::Deactivate() {
  Active_ = false;
  DroppedOnFailure_ = false;
}

void TIdIOHandler::DropOnFailure() {
  Deactivate();
  DroppedOnFailure_ = true;
}

void TIdIOHandler::ConnectTo(const std::string&, int, const std::string&, int, int, int, int) {}

void TIdIOHandler::StartTLS(const std::string&, int) {
  throw EIdTLSError("this connection cannot carry TLS.");
}

bool TIdIOHandler::IsLinked() { return Active_; }

void TIdIOHandler::Activate() {
  Active_ = true;
  DroppedOnFailure_ = false;
}

void TIdIOHandler::FreeNotification(const void* watcher, TFreeNotification notification) {
  RemoveFreeNotification(watcher);
  FreeNotifications_.emplace_back(watcher, std::move(notification));
}

void TIdIOHandler::RemoveFreeNotification(const void* watcher) {
  std::erase_if(FreeNotifications_, [watcher](const auto& n) { return n.first == watcher; });
}

void TIdIOHandler::CheckLinked() {
  if (!IsLinked()) throw EIdClosedSocket();
}

}  // namespace quillet
