#include "MemoryIOHandler.h"

#include <algorithm>
#include <cstring>

#include "net/IdStack.h"
#include "platform/PosixSocket.h"

namespace quillet::test {
namespace {

// The scripted result of a failing call: its socket error, or 0 for a peer that closed.
int Failure(int errorNumber) {
  if (errorNumber == 0) return 0;
  ThrowSocketError(errorNumber);
}

}  // namespace

bool TMemoryIOHandler::WaitReadable(const TDeadline& /*deadline*/) {
  if (!IsLinked()) throw EIdConnClosedGracefully();
  return !Input_.empty() || PeerClosed_ || ReceiveFailures_.count(ReceiveCalls_ + 1) > 0;
}

int TMemoryIOHandler::ReceiveData(void* buffer, int length) {
  CheckLinked();
  const int call = ++ReceiveCalls_;
  if (auto f = ReceiveFailures_.find(call); f != ReceiveFailures_.end()) return Failure(f->second);
  if (Input_.empty()) {
    if (PeerClosed_) return 0;
    // Nothing scripted: a socket would block here, and a test that gets here has a fault.
    ThrowSocketError(WSAEWOULDBLOCK);
  }
  size_t n = std::min(Input_.size(), static_cast<size_t>(std::max(length, 0)));
  if (InputChunk_ > 0) n = std::min(n, static_cast<size_t>(InputChunk_));
  std::memcpy(buffer, Input_.data(), n);
  Input_.erase(0, n);
  return static_cast<int>(n);
}

int TMemoryIOHandler::SendData(const void* buffer, int length) {
  CheckLinked();
  if (TlsFailed_) throw EIdTLSError(TlsFailure_);
  const int call = ++SendCalls_;
  if (auto f = SendFailures_.find(call); f != SendFailures_.end()) return Failure(f->second);
  size_t n = static_cast<size_t>(std::max(length, 0));
  if (SendChunk_ > 0) n = std::min(n, static_cast<size_t>(SendChunk_));
  const std::string taken(static_cast<const char*>(buffer), n);
  Sent_ += taken;
  if (OnSent) OnSent(*this, taken);
  return static_cast<int>(n);
}

void TMemoryIOHandler::Activate() {
  TIdIOHandler::Activate();
  TlsFailed_ = false;
  IsLinkedTls_ = false;
}

void TMemoryIOHandler::StartTLS(const std::string& hostName, const TDeadline& /*deadline*/) {
  CheckLinked();
  if (!TlsFailure_.empty()) {
    TlsFailed_ = true;  // nothing more goes out, as over a failed session
    throw EIdTLSError(TlsFailure_);
  }
  TlsHosts_.push_back(hostName);
  IsLinkedTls_ = true;
}

}  // namespace quillet::test
