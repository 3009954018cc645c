#pragma once
// One TCP socket with its local and remote address.

#include <string>

#include "net/IdStack.h"
#include "platform/Deadline.h"
#include "platform/StopToken.h"

namespace quillet {

class EIdSocketHandleError : public EIdException {
 public:
  using EIdException::EIdException;
};

class EIdCouldNotBindSocket : public EIdSocketHandleError {
 public:
  EIdCouldNotBindSocket()
      : EIdSocketHandleError("Could not bind socket. Address and port are already in use.") {}
};

class EIdInvalidPortRange : public EIdSocketHandleError {
 public:
  EIdInvalidPortRange(int minimum, int maximum);
};

class EIdCanNotBindPortInRange : public EIdSocketHandleError {
 public:
  EIdCanNotBindPortInRange(int minimum, int maximum);
};

// Destroying a handle closes its socket.
class TIdSocketHandle {
 public:
  TIdSocketHandle() = default;
  ~TIdSocketHandle();
  TIdSocketHandle(const TIdSocketHandle&) = delete;
  TIdSocketHandle& operator=(const TIdSocketHandle&) = delete;

  // Closes any socket first; raises EIdInvalidSocket when the system refuses a new one (an
  // IPv6 socket on a system without IPv6, say). Binds and connects then use the family. The
  // socket is non-blocking: every wait is a poll with its limit and the stop beside it.
  void OpenHandleSocket(int socketType, int protocol, int family = AF_INET);
  // Shuts down the send side, then closes; never fails. OsSocket keeps its old value.
  void ReleaseSocket();
  // Raises EIdCouldNotBindSocket, EIdInvalidPortRange, EIdCanNotBindPortInRange or EIdSocketError.
  void BindLocal();
  void SetRemote(const std::string& ip, int port);
  // Starts the connect to the remote address, in the socket's family: true when it is made at
  // once, false while it is under way (the socket turns writable when it ends: FinishConnect).
  // Raises EIdSocketError when it fails at once.
  bool StartConnect();
  // For a connect under way whose socket turned writable: raises EIdSocketError when it failed;
  // otherwise reads the local and remote addresses back.
  void FinishConnect();
  // StartConnect, the wait (false once the deadline has passed) and FinishConnect.
  bool ConnectRemote(const TDeadline& deadline = {}, const TStopToken& stop = {});
  // The raw results, a failure carried in them (see PosixSocket.h): a full or empty socket
  // gives -WSAEWOULDBLOCK.
  int SendData(const void* data, int length);
  int ReceiveData(void* data, int length);
  // Until the socket is readable (or writable), the deadline passes (false) or stop is asked
  // (EIdAttemptStopped). Raises EIdConnClosedGracefully when the handle is closed.
  bool Wait(bool forWrite, const TDeadline& deadline, const TStopToken& stop = {});
  bool WaitReadable(const TDeadline& deadline, const TStopToken& stop = {}) {
    return Wait(false, deadline, stop);
  }
  void SetOption(int level, int option, const void* value, int length);
  void ResetAddresses(bool resetLocal);

  TSocket OsSocket() const { return OsSocket_; }
  int Family() const { return Family_; }
  bool IsOpen() const { return IsOpen_; }

  const std::string& IP() const { return IP_; }
  void SetIP(const std::string& v) { IP_ = v; }
  int Port() const { return Port_; }
  void SetPort(int v) { Port_ = v; }
  const std::string& RemoteIP() const { return RemoteIP_; }
  int RemotePort() const { return RemotePort_; }
  int ClientPortMin() const { return ClientPortMin_; }
  void SetClientPortMin(int v) { ClientPortMin_ = v; }
  int ClientPortMax() const { return ClientPortMax_; }
  void SetClientPortMax(int v) { ClientPortMax_ = v; }

 private:
  bool TryBind(int port);
  void ReadLocalAddress();

  TSocket OsSocket_ = InvalidSocket;
  int Family_ = AF_INET;
  bool IsOpen_ = false;
  std::string IP_;
  int Port_ = 0;
  std::string RemoteIP_;
  int RemotePort_ = 0;
  int ClientPortMin_ = 0;
  int ClientPortMax_ = 0;
};

}  // namespace quillet
