/*
 * Owns one OS socket with its local and remote addresses, and drives binding, the non-blocking
 * connect, raw send and receive, and polling waits. The expected order is OpenHandleSocket, which
 * also sets the family, then an optional BindLocal and SetRemote, then ConnectRemote, or
 * StartConnect followed by a wait for writability and FinishConnect. IsOpen_ guards ReleaseSocket,
 * so a socket is shut and closed at most once through it. ResetAddresses forgets the socket and
 * the addresses without closing anything.
 */
#include "net/IdSocketHandle.h"

#include <sys/socket.h>

#include "platform/Format.h"

namespace quillet {
EIdInvalidPortRange::EIdInvalidPortRange(int minimum, int maximum)
    : EIdSocketHandleError(Format("Invalid Port Range (%d - %d)", minimum, maximum)) {}

EIdCanNotBindPortInRange::EIdCanNotBindPortInRange(int minimum, int maximum)
    : EIdSocketHandleError(Format("Can not bind in port range (%d - %d)", minimum, maximum)) {}

TIdSocketHandle::~TIdSocketHandle() { ReleaseSocket(); }

void TIdSocketHandle::OpenHandleSocket(int socketType, int protocol, int family) {
  // Releasing first means reopening a handle does not leave its earlier socket open.
  ReleaseSocket();
  Family_ = family;
  const TSocket s = SockCreate(socketType, protocol, family);
  if (SockFailed(s)) throw EIdInvalidSocket();
  OsSocket_ = s;
  IsOpen_ = true;
}

void TIdSocketHandle::ReleaseSocket() {
  if (!IsOpen_) return;
  IsOpen_ = false;
  // The send side is shut before the close so the peer sees the end of the stream; neither call's
  // result is checked.
  SockShutdown(OsSocket_, SHUT_WR);
  SockClose(OsSocket_);
}

bool TIdSocketHandle::TryBind(int port) {
  // WSAEADDRINUSE becomes false so the range loop can move to the next port; any other failure
  // raises EIdSocketError.
  return !CheckSocketResult(BindSocket(OsSocket_, IP_, port, Family_), {WSAEADDRINUSE});
}

void TIdSocketHandle::ReadLocalAddress() { GetSocketName(OsSocket_, IP_, Port_); }

void TIdSocketHandle::BindLocal() {
  // A set port, or a range with either end at 0, gets a single bind attempt; with Port_ 0 that
  // attempt lets the system choose the port.
  if (Port_ != 0 || ClientPortMin_ == 0 || ClientPortMax_ == 0) {
    if (!TryBind(Port_)) throw EIdCouldNotBindSocket();
  } else {
    if (ClientPortMin_ > ClientPortMax_) throw EIdInvalidPortRange(ClientPortMin_, ClientPortMax_);
    bool bound = false;
    // The range is tried from the top down. With min 5000 and max 5002 it tries 5002, then 5001,
    // then 5000, and stops at the first that binds; when all fail, Port_ is left at the minimum.
    for (int port = ClientPortMax_; port >= ClientPortMin_ && !bound; --port) {
      Port_ = port;
      bound = TryBind(port);
    }
    if (!bound) throw EIdCanNotBindPortInRange(ClientPortMin_, ClientPortMax_);
  }
  // Reading the address back makes IP_ and Port_ hold what the system assigned, such as the chosen
  // port when Port_ was 0.
  ReadLocalAddress();
}

void TIdSocketHandle::SetRemote(const std::string& ip, int port) {
  RemoteIP_ = ip;
  RemotePort_ = port;
}

bool TIdSocketHandle::StartConnect() {
  // WSAEINPROGRESS means the non-blocking connect is still under way: false tells the caller to
  // wait for writability and then call FinishConnect.
  if (CheckSocketResult(ConnectSocket(OsSocket_, RemoteIP_, RemotePort_), {WSAEINPROGRESS}))
    return false;
  FinishConnect();
  return true;
}

void TIdSocketHandle::FinishConnect() {
  int error = 0;
  // SO_ERROR holds the outcome of the pending connect; a nonzero value is mapped and raised as
  // EIdSocketError.
  CheckSocketResult(SockGetOption(OsSocket_, SOL_SOCKET, SO_ERROR, &error, sizeof error));
  if (error != 0) ThrowSocketError(MapErrno(error));
  ReadLocalAddress();
  // RemoteIP_ and RemotePort_ are replaced with the peer address as the system reports it.
  GetPeerName(OsSocket_, RemoteIP_, RemotePort_);
}

bool TIdSocketHandle::ConnectRemote(const TDeadline& deadline, const TStopToken& stop) {
  if (StartConnect()) return true;
  // A false wait means the deadline passed; FinishConnect is not called then, and the connect is
  // left under way.
  if (!Wait(true, deadline, stop)) return false;
  FinishConnect();
  return true;
}

int TIdSocketHandle::SendData(const void* data, int length) {
  return SockSend(OsSocket_, data, length);
}

int TIdSocketHandle::ReceiveData(void* data, int length) {
  return SockRecv(OsSocket_, data, length);
}

bool TIdSocketHandle::Wait(bool forWrite, const TDeadline& deadline, const TStopToken& stop) {
  if (!IsOpen_) throw EIdConnClosedGracefully();
  std::vector<TSocket> list{OsSocket_};
  // The one socket goes into the read set or the write set according to forWrite; a result of 1
  // means it is ready.
  return WaitForSockets(forWrite ? nullptr : &list, forWrite ? &list : nullptr, nullptr, deadline,
                        stop) == 1;
}

void TIdSocketHandle::SetOption(int level, int option, const void* value, int length) {
  CheckSocketResult(SockSetOption(OsSocket_, level, option, value, length));
}

void TIdSocketHandle::ResetAddresses(bool resetLocal) {
  // Forgets the socket without closing it.
  IsOpen_ = false;
  OsSocket_ = InvalidSocket;
  RemoteIP_.clear();
  RemotePort_ = 0;
  // The local IP and port are kept unless resetLocal is set.
  if (resetLocal) {
    IP_.clear();
    Port_ = 0;
  }
}

}  // namespace quillet
