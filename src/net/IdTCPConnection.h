#pragma once
// The buffered connection everything above the socket layer reads and writes through: LF
// lines with a length limit, exact byte counts, writes handed to the transport at once or
// gathered into blocks, and the notice that the peer has closed. One thread uses a connection at
// a time.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "net/IdComponent.h"
#include "platform/Stream.h"
#include "net/IdException.h"
#include "net/IdIOHandler.h"
#include "net/IdRFCReply.h"

namespace quillet {

class EIdTCPConnectionError : public EIdException {
 public:
  using EIdException::EIdException;
};

class EIdNotConnected : public EIdTCPConnectionError {
 public:
  EIdNotConnected() : EIdTCPConnectionError("Not Connected") {}
};

class EIdNotEnoughDataInBuffer : public EIdTCPConnectionError {
 public:
  EIdNotEnoughDataInBuffer() : EIdTCPConnectionError("Not enough data in buffer.") {}
};

class EIdReadTimeout : public EIdException {
 public:
  EIdReadTimeout() : EIdException("Read Timeout") {}
};

class EIdReadLnMaxLineLengthExceeded : public EIdException {
 public:
  EIdReadLnMaxLineLengthExceeded() : EIdException("Max line length exceeded.") {}
};

// One reply ran past ReplyMaxLines lines or ReplyMaxBytes bytes (blank lines included).
class EIdReplyTooLong : public EIdException {
 public:
  EIdReplyTooLong();
};

class EIdNoDataToRead : public EIdException {
 public:
  EIdNoDataToRead() : EIdException("No data to read.") {}
};

enum class TIdMaxLineAction { maException, maSplit };

using TIdNotifyEvent = std::function<void(TIdComponent& sender)>;

// A growable byte buffer that gives up bytes from its front.
class TIdSimpleBuffer {
 public:
  TIdSimpleBuffer() = default;
  virtual ~TIdSimpleBuffer() = default;
  TIdSimpleBuffer(const TIdSimpleBuffer&) = delete;
  TIdSimpleBuffer& operator=(const TIdSimpleBuffer&) = delete;

  // Called with n after every removal of n bytes.
  std::function<void(int32_t count)> OnRemove;

  const char* Data() const { return Bytes_.data() + Start(); }
  char* Data() { return Bytes_.data() + Start(); }
  int32_t Size() const { return static_cast<int32_t>(Bytes_.size()) - Start(); }
  // Grows with zero bytes or cuts at the end.
  void SetSize(int32_t size) { Bytes_.resize(static_cast<size_t>(Start() + size)); }
  void Append(const void* data, int32_t count);
  // The first count bytes, which are then removed. Raises EIdNotEnoughDataInBuffer.
  std::string Extract(int32_t count);
  // Raises EIdNotEnoughDataInBuffer when fewer than count bytes are held.
  virtual void Remove(int32_t count);
  virtual void Clear();

 protected:
  // Where the held bytes begin in Bytes_.
  virtual int32_t Start() const { return 0; }
  void CheckHeld(int32_t count) const;
  void Removed(int32_t count);

  std::string Bytes_;
};

// A buffer that drops consumed bytes lazily: removing from the front only moves a counter
// until 32768 or more consumed bytes have gathered (or the buffer empties), so reading many
// short lines out of one large receive does not move memory for each line.
class TIdManagedBuffer : public TIdSimpleBuffer {
 public:
  static constexpr int32_t CompactAt = 32768;

  int32_t ConsumedCount() const { return ConsumedCount_; }
  void Remove(int32_t count) override;
  void Clear() override;

 protected:
  int32_t Start() const override { return ConsumedCount_; }

 private:
  int32_t ConsumedCount_ = 0;
};

class TIdTCPConnection : public TIdComponent {
 public:
  // What one reply may hold, counting the blank lines skipped before and inside it: a peer
  // that sends lines without end must not hold the attempt or grow its memory for ever.
  static constexpr int32_t ReplyMaxLines = 512;
  static constexpr int32_t ReplyMaxBytes = 64 * 1024;

  TIdTCPConnection();
  // Closes the socket and lets go of the handler (freeing it when owned).
  ~TIdTCPConnection() override;

  TIdIOHandler* IOHandler() const { return IOHandler_; }
  void SetIOHandler(TIdIOHandler* handler) { InstallHandler(handler); }
  int32_t MaxLineLength() const { return MaxLineLength_; }
  void SetMaxLineLength(int32_t v) { MaxLineLength_ = v; }
  TIdMaxLineAction MaxLineAction() const { return MaxLineAction_; }
  void SetMaxLineAction(TIdMaxLineAction v) { MaxLineAction_ = v; }
  int32_t ReadTimeout() const { return ReadTimeout_; }
  void SetReadTimeout(int32_t v) { ReadTimeout_ = v; }
  // How long one send may wait for the peer to take bytes, in milliseconds; 0 (the default)
  // without limit. Handed to whatever handler the connection uses.
  int32_t WriteTimeout() const { return WriteTimeout_; }
  void SetWriteTimeout(int32_t v);
  // The stop that ends every wait with EIdAttemptStopped; handed to whatever handler the
  // connection uses.
  const TStopToken& StopToken() const { return StopToken_; }
  void SetStopToken(TStopToken token);
  int32_t RecvBufferSize() const { return RecvBufferSize_; }
  void SetRecvBufferSize(int32_t v) { RecvBufferSize_ = v; }
  int32_t SendBufferSize() const { return SendBufferSize_; }
  void SetSendBufferSize(int32_t v) { SendBufferSize_ = v; }

  TIdNotifyEvent OnDisconnected;

  TIdManagedBuffer& PendingInput() { return PendingInput_; }
  bool ClosedByPeer() const { return ClosedByPeer_; }
  bool LastLineSplit() const { return LastLineSplit_; }
  bool LastLineTimedOut() const { return LastLineTimedOut_; }
  bool OwnsHandler() const { return OwnsHandler_; }

  // Calls OnDisconnected when it is set.
  virtual void NotifyDisconnected();
  // Empties the pending input and clears ClosedByPeer.
  virtual void ResetInput();
  // Everything received until the peer closes, pending input first, inside a read work
  // bracket.
  virtual std::string ReadAll();
  // Notices a close: after a receive or send of 0 bytes, closes the socket and reports
  // "Disconnected." once. When closed and (the pending input is empty or ignoreBuffer) and
  // raise, raises EIdConnClosedGracefully.
  virtual void DetectPeerClose(bool raise, bool ignoreBuffer);
  // A receive that waits 1 ms at most and never raises on time-out.
  virtual void PollPeerClose(bool raiseWhenDisconnected);
  virtual bool IsConnected();
  // "Disconnecting.", close, free an owned handler, OnDisconnected, "Disconnected."; only the
  // release of an owned handler when not connected (and not closed by a failure, which
  // counts as connected here). Never raises.
  virtual void CloseConnection();
  // Closes the socket through the handler, without status events.
  virtual void DropSocket();
  // One wait and receive into the pending input. timeoutMs -1 is ReadTimeout (0 there: no
  // limit). Returns the count, 0 when the connection is closed, -1 on a time-out that does
  // not raise. Raises EIdNotConnected, EIdReadTimeout, EIdConnClosedGracefully, EIdSocketError.
  virtual int32_t ReceiveChunk(bool raiseWhenDisconnected, int timeoutMs, bool raiseOnTimeout);
  // One line without its LF and a CR right before it. timeoutMs -1 is ReadTimeout and then a
  // time-out raises EIdReadTimeout; with an explicit limit a time-out returns an empty line and
  // sets LastLineTimedOut. maxLength -1 is MaxLineLength, 0 no limit; an over-long line raises
  // EIdReadLnMaxLineLengthExceeded (the bytes stay pending) or, under maSplit, comes back in
  // pieces with LastLineSplit set.
  virtual std::string ReadLine(int timeoutMs = -1, int32_t maxLength = -1);
  // ReadLine until a line is not empty once trimmed of bytes 0..32 at both ends; returns it
  // trimmed. Counts as one reply: ReadTimeout is a deadline for all of it, from the moment
  // the wait starts, and the caps of a reply hold (EIdReplyTooLong).
  std::string ReadNonEmptyLine();
  // Waits until count bytes are pending and moves them into buffer.
  void ReadBytes(void* buffer, int32_t count);

  // Every write hands all its bytes to the transport before it returns, unless the write
  // buffer is open. A send that fails with 10058, 10053, 10054 or 10060 (out of time) closes the
  // socket and raises; raises EIdNotConnected when not connected.
  void WriteBytes(const void* buffer, int32_t count);

  // From now on writes are gathered and handed to the transport in blocks of SendBufferSize;
  // whatever is gathered goes out before any read waits for the peer, so before every reply.
  // Meanwhile the transport is told that whole blocks are coming (SetBulkSends), so that it
  // passes each on at once; every flush ends that. The bytes on the wire are the same as without it. A
  // failed send drops what is gathered and closes the buffer before the error goes on; so does
  // closing the connection.
  void OpenWriteBuffer();
  // Sends what is gathered, then writes go out at once again.
  void CloseWriteBuffer();
  // Drops what is gathered, unsent, ends the bulk sends and closes the buffer: for a
  // write cut short by an error.
  void CancelWriteBuffer();
  // Sends what is gathered and ends the bulk sends; the buffer stays open.
  void FlushWriteBuffer();
  bool WriteBufferOpen() const { return WriteBuffering_; }
  // The bytes gathered and not sent yet.
  int32_t WriteBufferSize() const { return static_cast<int32_t>(WriteBuffer_.size()); }
  // An empty text sends nothing and checks nothing.
  virtual void WriteText(const std::string& text);
  virtual void WriteLine(const std::string& text);
  // WriteLine of each line in order; any ordered container of byte strings.
  template <class TLines>
  void WriteLines(const TLines& lines) {
    for (const std::string& line : lines) WriteLine(line);
  }
  // Sends size bytes of the stream from its position (-1: up to its end) in pieces of
  // SendBufferSize, inside a write work bracket. Raises EIdNoDataToRead when the stream
  // ends early.
  virtual void WriteStreamData(TStream& stream, int64_t size = -1);
  // Sends a whole file. Raises EIdException when it cannot be opened.
  virtual void WriteFileData(const std::string& path);

  // --- command and reply channel (RFC 5321 section 4.2) ---

  // The most recent reply; kept when the connection closes and when a check fails.
  const TIdRFCReply& LastReply() const { return LastReply_; }
  // Writes the line and CR LF, then ReadReply. Returns the reply's code.
  virtual int16_t SendCommand(const std::string& line, const TIdReplyCodes& accepted);
  // The single-code form: -1 accepts any code. Note that {} here means the code 0; pass
  // TIdReplyCodes{} or -1 for any code.
  int16_t SendCommand(const std::string& line, int16_t code);
  // ReceiveReply, then CheckReplyCode with its code. Raises EIdProtocolReplyError with the
  // reply already in LastReply; line-layer errors pass through and leave LastReply as it was.
  virtual int16_t ReadReply(const TIdReplyCodes& accepted);
  // Reads the lines of one reply (ReadNonEmptyLine, so trimmed and never blank) into
  // LastReply without checking its code. ReadTimeout bounds the whole reply, not each
  // receive; past ReplyMaxLines lines or ReplyMaxBytes bytes it raises EIdReplyTooLong.
  void ReceiveReply();
  // The low 16 bits of code when accepted is empty or holds them; else RaiseReplyError.
  virtual int16_t CheckReplyCode(int32_t code, const TIdReplyCodes& accepted);
  // Raises EIdProtocolReplyError from LastReply.
  [[noreturn]] void RaiseReplyError();
  // Raises E, built from LastReply's message text.
  template <class E>
  [[noreturn]] void RaiseReplyErrorAs() {
    throw E(LastReply_.ErrorMessage());
  }

  // Uses handler (not owned; null for none). Frees the old handler when owned. The
  // connection forgets a handler that is freed elsewhere.
  void InstallHandler(TIdIOHandler* handler);

 protected:
  // Installs a handler that the connection owns and frees.
  void InstallOwnedHandler(std::unique_ptr<TIdIOHandler> handler);

 private:
  // Opens the budget of one reply for its lifetime (unless one is open already): its
  // deadline and its counts of lines and bytes.
  class TReplyScope;
  // The wait of a receive that asked for the default limit: what is left of the reply's
  // deadline inside a reply, else ReadTimeout (-2 for none).
  int DefaultWaitMs() const;
  // Counts one line of the reply; raises EIdReplyTooLong past the caps.
  void CountReplyLine();

  bool InReply_ = false;
  bool ReplyHasDeadline_ = false;
  std::chrono::steady_clock::time_point ReplyDeadline_;
  int32_t ReplyLines_ = 0;
  int64_t ReplyBytes_ = 0;

  TIdIOHandler* IOHandler_ = nullptr;
  std::unique_ptr<TIdIOHandler> OwnedHandler_;
  int32_t MaxLineLength_ = 16384;
  TIdMaxLineAction MaxLineAction_ = TIdMaxLineAction::maException;
  int32_t ReadTimeout_ = 0;
  int32_t WriteTimeout_ = 0;
  TStopToken StopToken_;
  int32_t RecvBufferSize_ = 32768;
  int32_t SendBufferSize_ = 32768;

  TIdManagedBuffer PendingInput_;
  TIdSimpleBuffer ChunkBuffer_;
  bool ClosedByPeer_ = false;
  bool LastLineSplit_ = false;
  bool LastLineTimedOut_ = false;
  bool OwnsHandler_ = false;
  TIdRFCReply LastReply_;
  bool WriteBuffering_ = false;
  std::string WriteBuffer_;
  // The handler was told that whole blocks are coming (SetBulkSends) and not yet told the end.
  bool BulkSends_ = false;

  // A write while the buffer is open: whole blocks go, the rest stays gathered.
  void WriteBuffered(const char* data, int32_t count);
  // Sends count bytes in blocks of SendBufferSize, with the buffer closed meanwhile; a failure
  // cancels the buffer.
  void SendBlocks(const char* data, int32_t count);
  // Sends the first count gathered bytes in blocks.
  void SendGathered(int32_t count);
  // Tells the handler that the blocks have ended, when it was told they were coming.
  void EndBulkSends();
};

}  // namespace quillet
