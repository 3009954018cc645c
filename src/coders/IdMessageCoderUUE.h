#pragma once
// The UUE part encoder, and the framed block it shares with XXE.

#include <memory>

#include "coders/IdCoderUUE.h"
#include "coders/IdMessageCoder.h"

namespace quillet {

// Creates a line coder of one class.
using TIdEncoderUUEBaseClass = std::unique_ptr<TIdEncoderUUEBase> (*)();

// "begin <PermissionCode> <Filename>", a line for every 45 bytes, the line coder's FillChar
// alone, "end"; every line with CR LF.
class TIdMessageEncoderUUEBase : public TIdMessageEncoder {
 public:
  TIdEncoderUUEBaseClass LineCoderClass() const { return LineCoderClass_; }
  void EncodePart(TStream& source, TStream& destination) override;

 protected:
  explicit TIdMessageEncoderUUEBase(TIdEncoderUUEBaseClass lineCoderClass) : LineCoderClass_(lineCoderClass) {}

  template <class TCoder>
  static std::unique_ptr<TIdEncoderUUEBase> NewLineCoder() {
    return std::make_unique<TCoder>();
  }

 private:
  TIdEncoderUUEBaseClass LineCoderClass_;
};

class TIdMessageEncoderUUE : public TIdMessageEncoderUUEBase {
 public:
  TIdMessageEncoderUUE() : TIdMessageEncoderUUEBase(&NewLineCoder<TIdEncoderUUE>) {}
};

class TIdMessageEncoderInfoUUE : public TIdMessageEncoderInfo {
 public:
  TIdMessageEncoderInfoUUE() : TIdMessageEncoderInfo(&NewMessageEncoder<TIdMessageEncoderUUE>) {}
};

class TIdMessageDecoderInfoUUE : public TIdMessageDecoderInfo {};

}  // namespace quillet
