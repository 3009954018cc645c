/*
 * Connects by making and installing an owned socket handler when none is set, activating it,
 * emptying stale input, then connecting with the bound address and port range before reporting the
 * status and calling OnConnected.
 */
#include "net/IdTCPClient.h"

#include <memory>

#include "net/IdIOHandlerSocket.h"

namespace quillet {

void TIdTCPClient::DoOnConnected() {
  if (OnConnected) OnConnected(*this);
}

std::unique_ptr<TIdIOHandler> TIdTCPClient::CreateIOHandler() {
  return std::make_unique<TIdIOHandlerSocket>();
}

void TIdTCPClient::ConnectToHost(const TDeadline& deadline) {
  if (!IOHandler()) {
    std::unique_ptr<TIdIOHandler> handler = CreateIOHandler();
    handler->OnStatus = OnStatus;
    InstallOwnedHandler(std::move(handler));
  } else if (IOHandler()->IsLinked()) {
    throw EIdAlreadyConnected();
  }

  try {
    IOHandler()->Activate();
    ResetInput();
    IOHandler()->ConnectTo(Host_, Port_, BoundIP_, BoundPort_, BoundPortMin_, BoundPortMax_,
                           deadline);
    ReportStatus(TIdStatus::hsConnected, Host_);
    DoOnConnected();
  } catch (...) {
    DropSocket();
    throw;
  }
}

}  // namespace quillet
