#pragma once
// The buffered connection everything above the socket layer reads and writes through: LF
// lines with a length limit, exact byte counts, writes handed to the transport at once or
// gathered into blocks, the notice that the peer has closed, and the command and reply channel.
// One thread uses a connection at a time.
//
// A transport that fails (a reset, a send out of time, a broken TLS session) leaves the
// connection broken: nothing more is written into it, and its close still reports
// "Disconnecting." and "Disconnected.". A peer that closes cleanly is reported once, as
// "Disconnected.", when it is noticed.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "net/IdComponent.h"
#include "net/IdException.h"
#include "net/IdIOHandler.h"
#include "net/IdInputBuffer.h"
#include "net/IdReplyChannel.h"
#include "net/IdWriteBuffer.h"
#include "platform/Deadline.h"
#include "platform/Stream.h"

namespace quillet {

class EIdTCPConnectionError : public EIdException {
 public:
  using EIdException::EIdException;
};

class EIdNotConnected : public EIdTCPConnectionError {
 public:
  EIdNotConnected() : EIdTCPConnectionError("Not Connected") {}
};

class EIdReadTimeout : public EIdException {
 public:
  EIdReadTimeout() : EIdException("Read Timeout") {}
};

class EIdNoDataToRead : public EIdException {
 public:
  EIdNoDataToRead() : EIdException("No data to read.") {}
};

using TIdNotifyEvent = std::function<void(TIdComponent& sender)>;

class TIdTCPConnection : public TIdComponent {
 public:
  static constexpr int32_t ReplyMaxLines = TIdReplyChannel::ReplyMaxLines;
  static constexpr int32_t ReplyMaxBytes = TIdReplyChannel::ReplyMaxBytes;

  TIdTCPConnection();
  // Closes the socket and lets go of the handler (freeing it when owned).
  ~TIdTCPConnection() override;

  TIdIOHandler* IOHandler() const { return IOHandler_; }
  void SetIOHandler(TIdIOHandler* handler) { InstallHandler(handler); }
  int32_t MaxLineLength() const { return Input_.MaxLineLength(); }
  void SetMaxLineLength(int32_t v) { Input_.SetMaxLineLength(v); }
  TIdMaxLineAction MaxLineAction() const { return Input_.MaxLineAction(); }
  void SetMaxLineAction(TIdMaxLineAction v) { Input_.SetMaxLineAction(v); }
  // How long one read, or one whole reply, may wait, in milliseconds; 0 (the default) without
  // limit.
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
  int32_t RecvBufferSize() const { return Input_.ReceiveSize(); }
  void SetRecvBufferSize(int32_t v) { Input_.SetReceiveSize(v); }
  int32_t SendBufferSize() const { return Output_.BlockSize(); }
  void SetSendBufferSize(int32_t v) { Output_.SetBlockSize(v); }

  TIdNotifyEvent OnDisconnected;

  const TIdManagedBuffer& PendingInput() const { return Input_.Pending(); }
  // Drops the bytes received and not read yet.
  void DiscardPendingInput() { Input_.Clear(); }
  bool OwnsHandler() const { return OwnedHandler_ != nullptr; }

  // Calls OnDisconnected when it is set.
  virtual void NotifyDisconnected();
  // Empties the pending input and forgets how the last connection ended.
  virtual void ResetInput();
  // Everything received until the peer closes, pending input first, inside a read work
  // bracket.
  virtual std::string ReadAll();
  // Notices a clean close by the peer: closes the socket and reports "Disconnected." once.
  // When closed and (the pending input is empty or ignoreBuffer) and raise, raises
  // EIdConnClosedGracefully.
  virtual void DetectPeerClose(bool raise, bool ignoreBuffer);
  // Open, and neither closed by the peer nor broken by a failed transport.
  virtual bool IsConnected();
  // "Disconnecting.", close, free an owned handler, OnDisconnected, "Disconnected."; only the
  // release of an owned handler when there was no socket left to close. Never raises.
  virtual void CloseConnection();
  // Closes the socket through the handler, without status events.
  virtual void DropSocket();
  // One line without its LF and a CR right before it, within ReadTimeout; a time-out raises
  // EIdReadTimeout. maxLength -1 is MaxLineLength, 0 no limit; an over-long line raises
  // EIdReadLnMaxLineLengthExceeded (the bytes stay pending) or, under maSplit, comes back in
  // pieces. Raises EIdConnClosedGracefully when the peer has closed before a whole line came,
  // EIdNotConnected without a connection.
  virtual std::string ReadLine(int32_t maxLength = -1);
  // ReadLine by a deadline rather than a time-out: the bytes that keep coming after it do not
  // buy more time.
  std::string ReadLineBy(const TDeadline& deadline, int32_t maxLength = -1);
  // Waits until count bytes are pending (each wait within ReadTimeout) and moves them into
  // buffer.
  void ReadBytes(void* buffer, int32_t count);

  // Every write hands all its bytes to the transport before it returns, unless the write
  // buffer is open. Raises what the transport raised, the connection then broken; raises
  // EIdNotConnected when not connected.
  void WriteBytes(const void* buffer, int32_t count);

  // Writes gathered into blocks of SendBufferSize (see TIdWriteBuffer); whatever is gathered
  // goes out before any read waits for the peer, so before every reply. A failed send drops
  // what is gathered and closes the buffer before the error goes on; so does closing the
  // connection.
  void OpenWriteBuffer() { Output_.Open(); }
  // Sends what is gathered, then writes go out at once again.
  void CloseWriteBuffer() { Output_.Close(); }
  // Drops what is gathered, unsent: for a write cut short by an error.
  void CancelWriteBuffer() { Output_.Cancel(); }
  // Sends what is gathered and ends the bulk sends; the buffer stays open.
  void FlushWriteBuffer() { Output_.Flush(); }
  bool WriteBufferOpen() const { return Output_.IsOpen(); }
  int32_t WriteBufferSize() const { return Output_.Size(); }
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

  // --- the command and reply channel (see TIdReplyChannel) ---
  TIdReplyChannel& ReplyChannel() { return Channel_; }
  const TIdRFCReply& LastReply() const { return Channel_.LastReply(); }
  int16_t SendCommand(const std::string& line, const TIdReplyCodes& accepted) {
    return Channel_.SendCommand(line, accepted);
  }
  // The single-code form: -1 accepts any code. Note that {} here means the code 0; pass
  // TIdReplyCodes{} or -1 for any code.
  int16_t SendCommand(const std::string& line, int16_t code) {
    return SendCommand(line, code == -1 ? TIdReplyCodes{} : TIdReplyCodes{code});
  }
  int16_t ReadReply(const TIdReplyCodes& accepted) { return Channel_.ReadReply(accepted); }
  void ReceiveReply() { Channel_.ReceiveReply(); }
  void ReceiveReplyBy(const TDeadline& deadline) { Channel_.ReceiveReplyBy(deadline); }
  int16_t CheckReplyCode(int32_t code, const TIdReplyCodes& accepted) const {
    return Channel_.CheckReplyCode(code, accepted);
  }
  [[noreturn]] void RaiseReplyError() const { Channel_.RaiseReplyError(); }
  // Raises E, built from LastReply's message text.
  template <class E>
  [[noreturn]] void RaiseReplyErrorAs() const {
    throw E(LastReply().ErrorMessage());
  }
  std::string ReadNonEmptyLine() { return Channel_.ReadNonEmptyLine(); }

  // Uses handler (not owned; null for none). Frees the old handler when owned. The
  // connection forgets a handler that is freed elsewhere.
  void InstallHandler(TIdIOHandler* handler);

 protected:
  // Installs a handler that the connection owns and frees.
  void InstallOwnedHandler(std::unique_ptr<TIdIOHandler> handler);

 private:
  // How the transport under the connection stands.
  enum class TLink { lkOpen, lkPeerClosed, lkBroken };

  // One wait and receive into the pending input, by deadline: the count, or 0 when the peer
  // has closed. Raises EIdReadTimeout once the deadline has passed, EIdNotConnected without a
  // connection (when raiseWhenDisconnected; else 0).
  int32_t Receive(const TDeadline& deadline, bool raiseWhenDisconnected);
  // Hands all count bytes to the transport; a failure leaves the connection broken.
  void SendAll(const char* data, int32_t count);

  TIdIOHandler* IOHandler_ = nullptr;
  std::unique_ptr<TIdIOHandler> OwnedHandler_;
  int32_t ReadTimeout_ = 0;
  int32_t WriteTimeout_ = 0;
  TStopToken StopToken_;
  TLink Link_ = TLink::lkOpen;
  TIdInputBuffer Input_;
  TIdWriteBuffer Output_;
  TIdReplyChannel Channel_;
};

}  // namespace quillet
