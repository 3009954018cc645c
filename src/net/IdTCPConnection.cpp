/*
 * Buffers a connection over whichever IO handler is installed: reads gather into the input buffer
 * through Receive, and writes go through the write buffer or straight to SendAll. The Link_ state
 * records a clean peer close or a broken transport, and DetectPeerClose turns it into one close,
 * status report and OnDisconnected call. A handler may be owned and freed here, or borrowed and
 * forgotten through its free notification.
 */
#include "net/IdTCPConnection.h"

#include <algorithm>
#include <climits>
#include <vector>

#include "net/IdStack.h"
#include "platform/FileStream.h"

namespace quillet {

// The write buffer sends its blocks through SendAll and switches bulk sends on the current
// handler; each take from the input buffer counts as read work progress.
TIdTCPConnection::TIdTCPConnection()
    : Output_([this](const char* data, int32_t count) { SendAll(data, count); },
              [this](bool bulk) {
                if (IOHandler_) IOHandler_->SetBulkSends(bulk);
              }),
      Channel_(*this) {
  Input_.SetOnTaken([this](int32_t count) { WorkProgress(TWorkMode::wmRead, count); });
}

TIdTCPConnection::~TIdTCPConnection() {
  // The socket is dropped before the handler is let go, so an owned handler is deactivated before
  // it is freed.
  DropSocket();
  InstallHandler(nullptr);
}

void TIdTCPConnection::InstallHandler(TIdIOHandler* handler) {
  if (handler == IOHandler_) return;  // re-installing an owned handler must not free it
  Output_.EndBulkSends();
  if (IOHandler_) IOHandler_->RemoveFreeNotification(this);
  // The old owned handler is freed only after its free notification is removed, so freeing it
  // cannot call back into this connection.
  OwnedHandler_.reset();
  IOHandler_ = handler;
  Link_ = TLink::lkOpen;  // another transport
  if (IOHandler_) {
    // A handler freed elsewhere clears IOHandler_, so the connection never keeps a dangling
    // pointer to it.
    IOHandler_->FreeNotification(this, [this](TIdIOHandler&) { IOHandler_ = nullptr; });
    IOHandler_->SetWriteTimeout(WriteTimeout_);
    IOHandler_->SetStopToken(StopToken_);
  }
}

void TIdTCPConnection::InstallOwnedHandler(std::unique_ptr<TIdIOHandler> handler) {
  // InstallHandler resets OwnedHandler_, so the move has to come after it; in the reverse order
  // the new handler would be freed at once.
  InstallHandler(handler.get());
  OwnedHandler_ = std::move(handler);
}

void TIdTCPConnection::SetWriteTimeout(int32_t v) {
  WriteTimeout_ = v;
  if (IOHandler_) IOHandler_->SetWriteTimeout(v);
}

void TIdTCPConnection::SetStopToken(TStopToken token) {
  StopToken_ = std::move(token);
  if (IOHandler_) IOHandler_->SetStopToken(StopToken_);
}

void TIdTCPConnection::NotifyDisconnected() {
  if (OnDisconnected) OnDisconnected(*this);
}

void TIdTCPConnection::ResetInput() {
  Input_.Clear();
  Link_ = TLink::lkOpen;
}

void TIdTCPConnection::DropSocket() {
  // Gathered bytes never go out on a later connection.
  Output_.Cancel();
  if (IOHandler_) IOHandler_->Deactivate();
}

void TIdTCPConnection::DetectPeerClose(bool raise, bool ignoreBuffer) {
  if (!IOHandler_) return;
  // A noticed peer close is acted on only while the handler still counts as linked, which keeps
  // the report to one.
  if (Link_ == TLink::lkPeerClosed && IOHandler_->IsLinked()) {
    DropSocket();
    ReportStatus(TIdStatus::hsDisconnected);
    NotifyDisconnected();
  }
  const bool closed = Link_ != TLink::lkOpen || !IOHandler_->IsLinked();
  // With 5 bytes still pending and ignoreBuffer false nothing is raised, so those bytes can still
  // be read after the peer has gone.
  if (closed && (Input_.Size() == 0 || ignoreBuffer) && raise) throw EIdConnClosedGracefully();
}

bool TIdTCPConnection::IsConnected() {
  DetectPeerClose(false, false);
  return IOHandler_ && IOHandler_->IsLinked() && Link_ == TLink::lkOpen;
}

void TIdTCPConnection::CloseConnection() {
  DetectPeerClose(false, false);  // a clean close by the peer is reported there, once
  // A broken transport is closed here as any other, status and all.
  const bool linked = IOHandler_ && IOHandler_->IsLinked();
  if (linked) {
    ReportStatus(TIdStatus::hsDisconnecting);
    DropSocket();
  }
  if (OwnsHandler()) InstallHandler(nullptr);
  if (linked) {
    NotifyDisconnected();
    ReportStatus(TIdStatus::hsDisconnected);
  }
}

int32_t TIdTCPConnection::Receive(const TDeadline& deadline, bool raiseWhenDisconnected) {
  // Bytes that keep dripping in after the deadline do not buy more time.
  if (deadline.Passed()) throw EIdReadTimeout();
  // The peer answers only what it has received.
  if (Output_.NeedsFlush()) Output_.Flush();
  DetectPeerClose(raiseWhenDisconnected, false);
  if (!IsConnected()) {
    if (raiseWhenDisconnected) throw EIdNotConnected();
    return 0;
  }
  // A false wait means the deadline passed with nothing readable.
  if (!IOHandler_->WaitReadable(deadline)) throw EIdReadTimeout();
  int32_t count;
  try {
    count = IOHandler_->ReceiveData(Input_.ReceiveRoom(), Input_.ReceiveSize());
  } catch (const EIdSocketError& e) {
    // Broken makes IsConnected false, so no later write goes into this transport.
    Link_ = TLink::lkBroken;
    // A connection that is gone still lets the bytes that came before be read.
    if ((e.ErrorNumber == WSAESHUTDOWN || e.ErrorNumber == WSAECONNABORTED) && Input_.Size() > 0)
      return 0;
    throw;
  } catch (const EIdTLSError&) {
    Link_ = TLink::lkBroken;
    throw;
  }
  if (count > 0) {
    Input_.Received(count);
    return count;
  }
  // A receive of 0 bytes is the peer's clean close; when nothing is pending and raise is asked,
  // DetectPeerClose raises EIdConnClosedGracefully here.
  Link_ = TLink::lkPeerClosed;
  DetectPeerClose(raiseWhenDisconnected, false);
  return 0;
}

std::string TIdTCPConnection::ReadLine(int32_t maxLength) {
  // One deadline covers the whole line, so every Receive in the loop shares the remaining time.
  return ReadLineBy(TDeadline::InOrNone(ReadTimeout_), maxLength);
}

std::string TIdTCPConnection::ReadLineBy(const TDeadline& deadline, int32_t maxLength) {
  for (;;) {
    if (std::optional<std::string> line = Input_.TakeLine(maxLength)) return *line;
    // A closed connection ends the read even while an unfinished line is pending.
    DetectPeerClose(true, true);
    Receive(deadline, true);
  }
}

void TIdTCPConnection::ReadBytes(void* buffer, int32_t count) {
  while (!Input_.TakeBytes(buffer, count)) Receive(TDeadline::InOrNone(ReadTimeout_), true);
}

std::string TIdTCPConnection::ReadAll() {
  TIdWorkBracket work(*this, TWorkMode::wmRead, 0);
  // A peer close returns 0 and ends the loop; a time-out still raises EIdReadTimeout.
  while (Receive(TDeadline::InOrNone(ReadTimeout_), false) != 0) {
  }
  return Input_.TakeAll();
}

void TIdTCPConnection::WriteBytes(const void* buffer, int32_t count) {
  if (count <= 0 || !buffer) return;
  // For writes ignoreBuffer is true: pending input does not keep a closed connection writable.
  DetectPeerClose(true, true);
  if (!IsConnected()) throw EIdNotConnected();
  if (Output_.IsOpen())
    Output_.Write(static_cast<const char*>(buffer), count);
  else
    SendAll(static_cast<const char*>(buffer), count);
}

void TIdTCPConnection::SendAll(const char* data, int32_t count) {
  // SendData may take fewer bytes than offered, so the rest is sent in further rounds.
  while (count > 0) {
    if (!IsConnected()) throw EIdNotConnected();
    int sent;
    try {
      sent = IOHandler_->SendData(data, count);
    } catch (const EIdClosedSocket&) {
      throw;
    } catch (...) {
      // Cut at a point nobody knows, or gone: nothing more may be written into it.
      Link_ = TLink::lkBroken;
      throw;
    }
    // Zero bytes sent means the peer closed; DetectPeerClose then always raises, so the progress
    // below is never reported for it.
    if (sent == 0) {
      Link_ = TLink::lkPeerClosed;
      DetectPeerClose(true, true);
    }
    WorkProgress(TWorkMode::wmWrite, sent);
    data += sent;
    count -= sent;
  }
}

void TIdTCPConnection::WriteText(const std::string& text) {
  WriteBytes(text.data(), static_cast<int32_t>(text.size()));
}

void TIdTCPConnection::WriteLine(const std::string& text) { WriteText(text + "\r\n"); }

void TIdTCPConnection::WriteStreamData(TStream& stream, int64_t size) {
  const bool toEnd = size < 0;
  TIdWorkBracket work(*this, TWorkMode::wmWrite,
                      toEnd ? 0 : static_cast<int32_t>(std::min<int64_t>(size, INT32_MAX)));
  // At least one byte, even when SendBufferSize is 0 or negative.
  std::vector<char> piece(static_cast<size_t>(std::max(SendBufferSize(), 1)));
  while (toEnd || size > 0) {
    const int64_t want =
        toEnd ? static_cast<int64_t>(piece.size()) : std::min<int64_t>(size, piece.size());
    int64_t got = 0;
    while (got < want) {  // a stream may deliver less than asked before its end
      const int64_t n = stream.Read(piece.data() + got, want - got);
      if (n <= 0) break;
      got += n;
    }
    // With size 100 and a 64-byte piece, the first 64 bytes go out; if the stream then gives only
    // 20 of 36, EIdNoDataToRead is raised after the 64 were sent.
    if (got < want && !toEnd) throw EIdNoDataToRead();
    WriteBytes(piece.data(), static_cast<int32_t>(got));
    // Up to the end, the last short piece is sent (an empty one sends nothing) and the loop stops.
    if (got < want) break;  // the end of the stream
    size -= got;
  }
}

void TIdTCPConnection::WriteFileData(const std::string& path) {
  TFileStream file(path, TFileMode::fmOpenRead, TFileShare::fsDenyWrite);
  WriteStreamData(file);
}

}  // namespace quillet
