#pragma once
// An I/O handler without a socket, for driving a connection (and everything built on it) in
// memory. Install it with InstallHandler, script what the peer sends, run the code under
// test, then compare Sent() with the bytes expected on the wire.
//
//   TMemoryIOHandler peer;            // linked, as if just connected
//   peer.AddInput("220 hello\r\n");
//   peer.SetInputChunk(1);            // hand the input over one byte per receive
//   connection.InstallHandler(&peer);
//   ...
//   EXPECT_EQ(peer.Sent(), "QUIT\r\n");

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "net/IdIOHandler.h"

namespace quillet::test {

class TMemoryIOHandler : public TIdIOHandler {
 public:
  // Starts linked; Deactivate (the connection's DropSocket) unlinks it.
  TMemoryIOHandler() { Activate(); }

  // --- the peer's script ---

  // Queues bytes the peer sends, after those already queued. May be called at any time,
  // also from OnSent.
  void AddInput(const std::string& bytes) { Input_ += bytes; }
  // The most bytes one receive hands over: 1 gives the input a byte at a time; 0 (the
  // default) as much as the receive asks for.
  void SetInputChunk(int bytes) { InputChunk_ = bytes; }
  // Once the queued input is read, the peer has closed: receives return 0.
  void ClosePeer() { PeerClosed_ = true; }
  // The call-th ReceiveData (counted from 1) fails: it raises EIdSocketError with errorNumber
  // (10054, 10058, ...). errorNumber 0 makes it return 0, as for a peer that closed.
  void FailReceive(int call, int errorNumber) { ReceiveFailures_[call] = errorNumber; }
  // The same for the call-th SendData; nothing of that call is recorded.
  void FailSend(int call, int errorNumber) { SendFailures_[call] = errorNumber; }
  // The most bytes one send takes (0: all), so that one write needs several sends.
  void SetSendChunk(int bytes) { SendChunk_ = bytes; }
  // The next StartTLS raises EIdTLSError with this reason; nothing more is sent after it.
  void FailTLS(const std::string& reason) { TlsFailure_ = reason; }
  // The peer's address (127.0.0.1 unless set): a peer in memory is one of this host's.
  void SetPeerAddress(const std::string& address) { PeerAddress_ = address; }
  // Called after each successful send with the bytes it took, e.g. to queue an answer.
  std::function<void(TMemoryIOHandler& peer, const std::string& bytes)> OnSent;

  // --- what happened ---

  // Every byte the connection sent, in order.
  const std::string& Sent() const { return Sent_; }
  // Queued input not read yet.
  const std::string& Unread() const { return Input_; }
  int ReceiveCalls() const { return ReceiveCalls_; }
  // The host name of each successful StartTLS, in order.
  const std::vector<std::string>& TlsHosts() const { return TlsHosts_; }
  int SendCalls() const { return SendCalls_; }

  // Readable when input is queued, the peer has closed, or the next receive is to fail.
  // Otherwise it answers false at once whatever the time-out (a socket would block), so a
  // read that expects more raises "Read Timeout" instead of hanging. Raises
  // EIdConnClosedGracefully when not linked, as a closed socket does.
  bool WaitReadable(const TDeadline& deadline) override;
  int ReceiveData(void* buffer, int length) override;
  int SendData(const void* buffer, int length) override;
  // A TLS start that changes nothing on the wire: the bytes stay readable as they are.
  void StartTLS(const std::string& hostName, const TDeadline& deadline) override;
  bool TLSActive() const override { return IsLinkedTls_; }
  std::string PeerAddress() const override { return PeerAddress_; }
  void Activate() override;

 private:
  std::string Input_;
  std::string Sent_;
  int InputChunk_ = 0;
  int SendChunk_ = 0;
  bool PeerClosed_ = false;
  std::map<int, int> ReceiveFailures_;
  std::map<int, int> SendFailures_;
  int ReceiveCalls_ = 0;
  int SendCalls_ = 0;
  std::string TlsFailure_;
  bool TlsFailed_ = false;
  bool IsLinkedTls_ = false;
  std::string PeerAddress_ = "127.0.0.1";
  std::vector<std::string> TlsHosts_;
};

}  // namespace quillet::test
