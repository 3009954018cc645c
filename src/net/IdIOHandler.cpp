/*
 * Gives the base handler its active flag and a refusal of TLS. It also keeps the watcher list that
 * the destructor calls, so connections can forget a freed handler; subclasses override the
 * transport operations.
 */
#include "net/IdIOHandler.h"

namespace quillet {

TIdIOHandler::~TIdIOHandler() {
  // Move the list out first: a watcher may unregister while it is told.
  auto notifications = std::move(FreeNotifications_);
  for (auto& [watcher, notify] : notifications) notify(*this);
}

void TIdIOHandler::Deactivate() { Active_ = false; }

void TIdIOHandler::ConnectTo(const std::string&, int, const std::string&, int, int, int,
                             const TDeadline&) {}

void TIdIOHandler::StartTLS(const std::string&, const TDeadline&) {
  throw EIdTLSError("this connection cannot carry TLS.");
}

// The base counts as linked exactly while it is active.
bool TIdIOHandler::IsLinked() { return Active_; }

void TIdIOHandler::Activate() { Active_ = true; }

void TIdIOHandler::FreeNotification(const void* watcher, TFreeNotification notification) {
  // Dropping the watcher's old entry first keeps one registration per watcher, so registering
  // again replaces its callback.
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
