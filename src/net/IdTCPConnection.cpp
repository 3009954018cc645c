#include "net/IdTCPConnection.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "net/IdStack.h"
#include "platform/FileStream.h"
#include "platform/Format.h"

namespace quillet {
namespace {

TIdStack& Stack() { return *SocketStack(); }  // a connection is a component: the stack lives

}  // namespace

EIdReplyTooLong::EIdReplyTooLong()
    : EIdException(Format("Reply too long: more than %d lines or %d bytes.",
                          TIdTCPConnection::ReplyMaxLines, TIdTCPConnection::ReplyMaxBytes)) {}

// --- buffers ---

void TIdSimpleBuffer::Append(const void* data, int32_t count) {
  if (count > 0) Bytes_.append(static_cast<const char*>(data), static_cast<size_t>(count));
}

std::string TIdSimpleBuffer::Extract(int32_t count) {
  CheckHeld(count);
  std::string result(Data(), static_cast<size_t>(count));
  Remove(count);
  return result;
}

void TIdSimpleBuffer::Remove(int32_t count) {
  CheckHeld(count);
  Bytes_.erase(0, static_cast<size_t>(count));
  Removed(count);
}

void TIdSimpleBuffer::Clear() { Bytes_.clear(); }

void TIdSimpleBuffer::CheckHeld(int32_t count) const {
  if (count < 0 || count > Size()) throw EIdNotEnoughDataInBuffer();
}

void TIdSimpleBuffer::Removed(int32_t count) {
  if (OnRemove) OnRemove(count);
}

void TIdManagedBuffer::Remove(int32_t count) {
  CheckHeld(count);
  if (count == Size()) {
    Bytes_.clear();
    ConsumedCount_ = 0;
  } else {
    ConsumedCount_ += count;
    if (ConsumedCount_ >= CompactAt) {
      Bytes_.erase(0, static_cast<size_t>(ConsumedCount_));
      ConsumedCount_ = 0;
    }
  }
  Removed(count);
}

void TIdManagedBuffer::Clear() {
  TIdSimpleBuffer::Clear();
  ConsumedCount_ = 0;
}

// --- connection ---

class TIdTCPConnection::TReplyScope {
 public:
  explicit TReplyScope(TIdTCPConnection& c) : C_(c), Opened_(!c.InReply_) {
    if (!Opened_) return;
    C_.InReply_ = true;
    C_.ReplyLines_ = 0;
    C_.ReplyBytes_ = 0;
    C_.ReplyHasDeadline_ = C_.ReadTimeout_ > 0;
    C_.ReplyDeadline_ =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(C_.ReadTimeout_);
  }
  ~TReplyScope() {
    if (Opened_) C_.InReply_ = false;
  }
  TReplyScope(const TReplyScope&) = delete;
  TReplyScope& operator=(const TReplyScope&) = delete;

 private:
  TIdTCPConnection& C_;
  bool Opened_;
};

TIdTCPConnection::TIdTCPConnection() {
  PendingInput_.OnRemove = [this](int32_t count) {
    if (InReply_) ReplyBytes_ += count;
    WorkProgress(TWorkMode::wmRead, count);
  };
}

int TIdTCPConnection::DefaultWaitMs() const {
  if (InReply_ && ReplyHasDeadline_) {
    // Rounded up, so a wait never ends before the deadline; 0 once it has passed.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(
        ReplyDeadline_ - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<int64_t>(left.count(), 0));
  }
  return ReadTimeout_ == 0 ? -2 : ReadTimeout_;
}

void TIdTCPConnection::CountReplyLine() {
  if (!InReply_) return;
  if (++ReplyLines_ > ReplyMaxLines || ReplyBytes_ > ReplyMaxBytes) throw EIdReplyTooLong();
}

TIdTCPConnection::~TIdTCPConnection() {
  DropSocket();
  InstallHandler(nullptr);
}

void TIdTCPConnection::InstallHandler(TIdIOHandler* handler) {
  if (handler == IOHandler_) return;  // re-installing an owned handler must not free it
  EndBulkSends();
  if (IOHandler_) IOHandler_->RemoveFreeNotification(this);
  if (OwnsHandler_) {
    OwnedHandler_.reset();
    OwnsHandler_ = false;
  }
  IOHandler_ = handler;
  if (IOHandler_) {
    IOHandler_->FreeNotification(this, [this](TIdIOHandler&) { IOHandler_ = nullptr; });
    IOHandler_->SetWriteTimeout(WriteTimeout_);
    IOHandler_->SetStopToken(StopToken_);
  }
}

void TIdTCPConnection::SetStopToken(TStopToken token) {
  StopToken_ = std::move(token);
  if (IOHandler_) IOHandler_->SetStopToken(StopToken_);
}

void TIdTCPConnection::SetWriteTimeout(int32_t v) {
  WriteTimeout_ = v;
  if (IOHandler_) IOHandler_->SetWriteTimeout(v);
}

void TIdTCPConnection::InstallOwnedHandler(std::unique_ptr<TIdIOHandler> handler) {
  InstallHandler(handler.get());
  OwnedHandler_ = std::move(handler);
  OwnsHandler_ = true;
}

void TIdTCPConnection::NotifyDisconnected() {
  if (OnDisconnected) OnDisconnected(*this);
}

void TIdTCPConnection::ResetInput() {
  PendingInput_.Clear();
  ClosedByPeer_ = false;
}

void TIdTCPConnection::DropSocket() {
  // Gathered bytes never go out on a later connection.
  BulkSends_ = false;
  CancelWriteBuffer();
  if (IOHandler_) IOHandler_->Deactivate();
}

void TIdTCPConnection::DetectPeerClose(bool raise, bool ignoreBuffer) {
  if (!IOHandler_) return;
  bool closed;
  if (ClosedByPeer_) {
    if (IOHandler_->IsLinked()) {
      DropSocket();
      ReportStatus(TIdStatus::hsDisconnected);
      NotifyDisconnected();
    }
    closed = true;
  } else {
    closed = !IOHandler_->IsLinked();
  }
  if (closed && (PendingInput_.Size() == 0 || ignoreBuffer) && raise)
    throw EIdConnClosedGracefully();
}

bool TIdTCPConnection::IsConnected() {
  DetectPeerClose(false, false);
  return IOHandler_ && IOHandler_->IsLinked();
}

void TIdTCPConnection::PollPeerClose(bool raiseWhenDisconnected) {
  ReceiveChunk(raiseWhenDisconnected, 1, false);
}

void TIdTCPConnection::CloseConnection() {
  // A transport that a failure closed at once is closed here as any other, status and all.
  const bool wasConnected = IsConnected() || (IOHandler_ && IOHandler_->DroppedOnFailure());
  if (wasConnected) {
    ReportStatus(TIdStatus::hsDisconnecting);
    DropSocket();
  }
  if (OwnsHandler_) InstallHandler(nullptr);
  if (wasConnected) {
    NotifyDisconnected();
    ReportStatus(TIdStatus::hsDisconnected);
  }
}

int32_t TIdTCPConnection::ReceiveChunk(bool raiseWhenDisconnected, int timeoutMs,
                                       bool raiseOnTimeout) {
  if (timeoutMs == -1) {
    timeoutMs = DefaultWaitMs();
    // The reply's deadline has passed: bytes that keep dripping in do not buy more time.
    if (timeoutMs == 0) {
      if (raiseOnTimeout) throw EIdReadTimeout();
      return -1;
    }
  }
  // The peer answers only what it has received.
  if (!WriteBuffer_.empty() || BulkSends_) FlushWriteBuffer();
  DetectPeerClose(raiseWhenDisconnected, false);
  if (!IsConnected()) {
    if (raiseWhenDisconnected) throw EIdNotConnected();
    return 0;
  }

  int32_t count;
  do {
    if (!IOHandler_->WaitReadable(timeoutMs)) {
      if (raiseOnTimeout) throw EIdReadTimeout();
      return -1;
    }
    ChunkBuffer_.SetSize(RecvBufferSize_);
    if (IOHandler_) {
      count = IOHandler_->ReceiveData(ChunkBuffer_.Data(), ChunkBuffer_.Size());
    } else {
      // The handler was freed during the wait.
      if (raiseWhenDisconnected) throw EIdNotConnected();
      count = 0;
    }
    ClosedByPeer_ = count == 0;
    if (count == -1) {
      // The connection is gone: close it, and let pending bytes still be read first.
      if (Stack().CheckSocketResult(count, {WSAESHUTDOWN, WSAECONNABORTED})) {
        count = 0;
        DropSocket();
        if (PendingInput_.Size() == 0) Stack().ThrowSocketError(Stack().LastErrorNumber);
      }
    } else if (count > 0) {
      PendingInput_.Append(ChunkBuffer_.Data(), count);
    }
    DetectPeerClose(raiseWhenDisconnected, false);
  } while (count == 0 && IsConnected());
  return count;
}

std::string TIdTCPConnection::ReadLine(int timeoutMs, int32_t maxLength) {
  if (maxLength == -1) maxLength = MaxLineLength_;
  LastLineSplit_ = false;
  LastLineTimedOut_ = false;
  int32_t terminator = 0;  // 1-based position of the LF, 0 while none is found
  int32_t searched = 0;    // bytes already searched in this call

  for (;;) {
    const int32_t size = PendingInput_.Size();
    if (size > searched) {
      const char* data = PendingInput_.Data();
      const void* lf = std::memchr(data + searched, '\n', static_cast<size_t>(size - searched));
      if (lf) terminator = static_cast<int32_t>(static_cast<const char*>(lf) - data) + 1;
    }
    searched = size;

    if (maxLength != 0) {
      // The bytes before the LF count, a CR among them.
      const bool overLong = terminator ? terminator - 1 > maxLength : searched > maxLength;
      if (overLong) {
        if (MaxLineAction_ == TIdMaxLineAction::maException) throw EIdReadLnMaxLineLengthExceeded();
        LastLineSplit_ = true;
        return PendingInput_.Extract(maxLength);
      }
    }
    if (terminator) break;

    // A closed connection ends the read even while an unfinished line is pending.
    DetectPeerClose(true, true);
    if (ReceiveChunk(true, timeoutMs, timeoutMs == -1) == -1) {
      LastLineTimedOut_ = true;
      return {};
    }
  }

  std::string line = PendingInput_.Extract(terminator);
  line.pop_back();
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

std::string TIdTCPConnection::ReadNonEmptyLine() {
  TReplyScope reply(*this);
  std::string result;
  while (result.empty()) {  // bounded by the reply's caps
    result = Trim(ReadLine(-1, -1));
    CountReplyLine();
  }
  return result;
}

void TIdTCPConnection::ReadBytes(void* buffer, int32_t count) {
  while (PendingInput_.Size() < count) ReceiveChunk(true, -1, true);
  if (count <= 0) return;
  std::memcpy(buffer, PendingInput_.Data(), static_cast<size_t>(count));
  PendingInput_.Remove(count);
}

std::string TIdTCPConnection::ReadAll() {
  TIdWorkBracket work(*this, TWorkMode::wmRead, 0);
  while (ReceiveChunk(false, -1, true) != 0) {
  }
  return PendingInput_.Extract(PendingInput_.Size());
}

void TIdTCPConnection::WriteBytes(const void* buffer, int32_t count) {
  if (count <= 0 || !buffer) return;
  DetectPeerClose(true, true);
  if (!IsConnected()) throw EIdNotConnected();
  if (WriteBuffering_) {
    WriteBuffered(static_cast<const char*>(buffer), count);
    return;
  }

  const char* next = static_cast<const char*>(buffer);
  int32_t left = count;
  while (left > 0) {
    if (!IOHandler_) throw EIdNotConnected();
    const int sent = IOHandler_->SendData(next, left);
    ClosedByPeer_ = sent == 0;
    DetectPeerClose(true, false);
    // These mean the connection is gone, or (a send out of time) cut at a point nobody
    // knows: close it before raising, so that nothing more is written into it.
    if (Stack().CheckSocketResult(sent,
                                  {WSAESHUTDOWN, WSAECONNABORTED, WSAECONNRESET, WSAETIMEDOUT})) {
      DropSocket();
      Stack().ThrowSocketError(Stack().LastErrorNumber);
    }
    WorkProgress(TWorkMode::wmWrite, sent);
    next += sent;
    left -= sent;
  }
}

void TIdTCPConnection::OpenWriteBuffer() { WriteBuffering_ = true; }

void TIdTCPConnection::CloseWriteBuffer() {
  FlushWriteBuffer();
  WriteBuffering_ = false;
}

void TIdTCPConnection::CancelWriteBuffer() {
  WriteBuffer_.clear();
  WriteBuffering_ = false;
  EndBulkSends();
}

void TIdTCPConnection::FlushWriteBuffer() {
  if (!WriteBuffer_.empty()) SendGathered(WriteBufferSize());
  EndBulkSends();
}

void TIdTCPConnection::EndBulkSends() {
  if (!BulkSends_) return;
  BulkSends_ = false;
  if (IOHandler_) IOHandler_->SetBulkSends(false);
}

void TIdTCPConnection::WriteBuffered(const char* data, int32_t count) {
  // Until a flush every send is a whole block: the transport passes each on at once.
  if (!BulkSends_ && IOHandler_) {
    IOHandler_->SetBulkSends(true);
    BulkSends_ = true;
  }
  const int32_t block = std::max(SendBufferSize_, 1);
  if (!WriteBuffer_.empty()) {
    // Completes the gathered block first.
    const int32_t take = std::clamp(block - WriteBufferSize(), 0, count);
    WriteBuffer_.append(data, static_cast<size_t>(take));
    data += take;
    count -= take;
    const int32_t whole = WriteBufferSize() / block * block;
    if (whole > 0) SendGathered(whole);
  }
  if (WriteBuffer_.empty()) {
    // Whole blocks go straight from the caller's bytes, without a copy.
    const int32_t whole = count / block * block;
    if (whole > 0) SendBlocks(data, whole);
    data += whole;
    count -= whole;
  }
  WriteBuffer_.append(data, static_cast<size_t>(count));
  // Only after SendBufferSize shrank can more than a block be gathered here.
  const int32_t whole = WriteBufferSize() / block * block;
  if (whole > 0) SendGathered(whole);
}

void TIdTCPConnection::SendBlocks(const char* data, int32_t count) {
  const int32_t block = std::max(SendBufferSize_, 1);
  const bool wasOpen = WriteBuffering_;
  WriteBuffering_ = false;
  try {
    for (int32_t sent = 0; sent < count; sent += block)
      WriteBytes(data + sent, std::min(block, count - sent));
  } catch (...) {
    CancelWriteBuffer();
    throw;
  }
  WriteBuffering_ = wasOpen;
}

void TIdTCPConnection::SendGathered(int32_t count) {
  // Taken out while they go, so that a close during the sends cannot pull them away.
  std::string gathered;
  gathered.swap(WriteBuffer_);
  SendBlocks(gathered.data(), count);
  // The rest, less than a block, stays gathered.
  gathered.erase(0, static_cast<size_t>(count));
  WriteBuffer_.swap(gathered);
}

void TIdTCPConnection::WriteText(const std::string& text) {
  WriteBytes(text.data(), static_cast<int32_t>(text.size()));
}

void TIdTCPConnection::WriteLine(const std::string& text) { WriteText(text + "\r\n"); }

int16_t TIdTCPConnection::SendCommand(const std::string& line, const TIdReplyCodes& accepted) {
  WriteLine(line);
  return ReadReply(accepted);
}

int16_t TIdTCPConnection::SendCommand(const std::string& line, int16_t code) {
  return SendCommand(line, code == -1 ? TIdReplyCodes{} : TIdReplyCodes{code});
}

int16_t TIdTCPConnection::ReadReply(const TIdReplyCodes& accepted) {
  ReceiveReply();
  return CheckReplyCode(LastReply_.NumericCode(), accepted);
}

void TIdTCPConnection::ReceiveReply() {
  TReplyScope reply(*this);
  TStringList lines;
  lines.Add(ReadNonEmptyLine());
  const std::string& first = lines[0];
  if (first.size() > 3 && first[3] == '-') {
    // Continuation lines carry "ddd-"; the last one "ddd " (RFC 5321 section 4.2.1). A line
    // too short to carry a code also ends the reply.
    const std::string endMarker = first.substr(0, 3) + " ";
    for (;;) {
      const std::string& line = lines[lines.Add(ReadNonEmptyLine())];
      if (line.size() < 4 || SameText(line.substr(0, 4), endMarker)) break;
    }
  }
  LastReply_.ParseReply(lines);
}

int16_t TIdTCPConnection::CheckReplyCode(int32_t code, const TIdReplyCodes& accepted) {
  const auto low = static_cast<int16_t>(code & 0xFFFF);
  if (accepted.empty()) return low;
  for (const int16_t c : accepted)
    if (c == low) return low;
  RaiseReplyError();
}

void TIdTCPConnection::RaiseReplyError() {
  throw EIdProtocolReplyError(LastReply_.NumericCode(), LastReply_.ErrorMessage());
}

void TIdTCPConnection::WriteStreamData(TStream& stream, int64_t size) {
  const bool toEnd = size < 0;
  TIdWorkBracket work(*this, TWorkMode::wmWrite,
                      toEnd ? 0 : static_cast<int32_t>(std::min<int64_t>(size, INT32_MAX)));
  std::vector<char> piece(static_cast<size_t>(std::max(SendBufferSize_, 1)));
  while (toEnd || size > 0) {
    const int64_t want = toEnd ? static_cast<int64_t>(piece.size()) : std::min<int64_t>(size, piece.size());
    int64_t got = 0;
    while (got < want) {  // a stream may deliver less than asked before its end
      const int64_t n = stream.Read(piece.data() + got, want - got);
      if (n <= 0) break;
      got += n;
    }
    if (got < want && !toEnd) throw EIdNoDataToRead();
    WriteBytes(piece.data(), static_cast<int32_t>(got));
    if (got < want) break;  // the end of the stream
    size -= got;
  }
}

void TIdTCPConnection::WriteFileData(const std::string& path) {
  TFileStream file(path, TFileMode::fmOpenRead, TFileShare::fsDenyWrite);
  WriteStreamData(file);
}

}  // namespace quillet
