#pragma once
// The XXE part encoder: the UUE block with XXE lines.

#include "coders/IdCoderXXE.h"
#include "coders/IdMessageCoderUUE.h"

namespace quillet {

class TIdMessageEncoderXXE : public TIdMessageEncoderUUEBase {
 public:
  TIdMessageEncoderXXE() : TIdMessageEncoderUUEBase(&NewLineCoder<TIdEncoderXXE>) {}
};

class TIdMessageEncoderInfoXXE : public TIdMessageEncoderInfo {
 public:
  TIdMessageEncoderInfoXXE() : TIdMessageEncoderInfo(&NewMessageEncoder<TIdMessageEncoderXXE>) {}
};

}  // namespace quillet
