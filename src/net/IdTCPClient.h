#pragma once
// A connection that connects itself to a host and port, and closes again with the status
// texts in order.

#include <memory>
#include <string>

#include "net/IdTCPConnection.h"

namespace quillet {

class EIdAlreadyConnected : public EIdException {
 public:
  EIdAlreadyConnected() : EIdException("Already connected.") {}
};

class TIdTCPClient : public TIdTCPConnection {
 public:
  const std::string& Host() const { return Host_; }
  virtual void SetHost(const std::string& v) { Host_ = v; }
  int32_t Port() const { return Port_; }
  virtual void SetPort(int32_t v) { Port_ = v; }
  const std::string& BoundIP() const { return BoundIP_; }
  void SetBoundIP(const std::string& v) { BoundIP_ = v; }
  int32_t BoundPort() const { return BoundPort_; }
  void SetBoundPort(int32_t v) { BoundPort_ = v; }
  // The local port range (both 0: none), tried from the top down.
  int32_t BoundPortMin() const { return BoundPortMin_; }
  void SetBoundPortMin(int32_t v) { BoundPortMin_ = v; }
  int32_t BoundPortMax() const { return BoundPortMax_; }
  void SetBoundPortMax(int32_t v) { BoundPortMax_ = v; }

  TIdNotifyEvent OnConnected;

  // Connects to Host:Port. Without a handler it creates its own (CreateIOHandler), which
  // takes a copy of the current OnStatus. The deadline bounds the lookup and the connect (none:
  // no limit of our own). Raises EIdAlreadyConnected while connected (nothing changes), else
  // the handler's errors after the socket is closed; the handler stays for the next attempt.
  virtual void ConnectToHost(const TDeadline& deadline = {});

 protected:
  // Calls OnConnected when it is set.
  virtual void DoOnConnected();
  // The handler the client makes for itself: a plain socket handler.
  virtual std::unique_ptr<TIdIOHandler> CreateIOHandler();

 private:
  std::string Host_;
  int32_t Port_ = 0;
  std::string BoundIP_;
  int32_t BoundPort_ = 0;
  int32_t BoundPortMin_ = 0;
  int32_t BoundPortMax_ = 0;
};

}  // namespace quillet
