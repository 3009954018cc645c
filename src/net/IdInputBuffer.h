#pragma once
// What the peer has sent and nobody has read yet, and the framing of it into LF lines and exact
// byte counts. It does no I/O: a reader appends what it received and takes lines and bytes out,
// receiving more while a take finds too little.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "net/IdBuffer.h"

namespace quillet {

class EIdReadLnMaxLineLengthExceeded : public EIdException {
 public:
  EIdReadLnMaxLineLengthExceeded() : EIdException("Max line length exceeded.") {}
};

enum class TIdMaxLineAction { maException, maSplit };

class TIdInputBuffer {
 public:
  // Read only: bytes leave through the takes and Clear, which keep the line search right.
  const TIdManagedBuffer& Pending() const { return Pending_; }
  int32_t Size() const { return Pending_.Size(); }
  // Called with n whenever n bytes have been taken.
  void SetOnTaken(std::function<void(int32_t count)> onTaken) { Pending_.OnRemove = std::move(onTaken); }

  // The longest line (-1 in TakeLine), and what an over-long one does.
  int32_t MaxLineLength() const { return MaxLineLength_; }
  void SetMaxLineLength(int32_t v) { MaxLineLength_ = v; }
  TIdMaxLineAction MaxLineAction() const { return MaxLineAction_; }
  void SetMaxLineAction(TIdMaxLineAction v) { MaxLineAction_ = v; }
  // The most one receive takes.
  int32_t ReceiveSize() const { return ReceiveSize_; }
  void SetReceiveSize(int32_t v) { ReceiveSize_ = v; }

  // Where the next receive may put ReceiveSize bytes; valid until the next call.
  char* ReceiveRoom();
  // The first count bytes of the room were received.
  void Received(int32_t count);
  void Append(const void* data, int32_t count);
  void Clear();

  // The next line, without its LF and a CR right before it, or nothing while no whole line is
  // pending. maxLength -1 is MaxLineLength, 0 no limit; a line over maxLength bytes (a CR before
  // its LF counts) raises EIdReadLnMaxLineLengthExceeded with the bytes left pending or, with
  // maSplit, comes back in pieces of maxLength bytes. Raises as soon as the pending bytes show
  // the line too long, before its end has come.
  std::optional<std::string> TakeLine(int32_t maxLength = -1);
  // count bytes into buffer when they are pending; false (nothing taken) when not yet.
  bool TakeBytes(void* buffer, int32_t count);
  std::string TakeAll();

 private:
  int32_t MaxLineLength_ = 16384;
  TIdMaxLineAction MaxLineAction_ = TIdMaxLineAction::maException;
  int32_t ReceiveSize_ = 32768;
  TIdManagedBuffer Pending_;
  TIdSimpleBuffer Room_;
  int32_t Searched_ = 0;  // pending bytes known to hold no LF
};

}  // namespace quillet
