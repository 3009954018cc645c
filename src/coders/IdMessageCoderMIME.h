#pragma once
// The MIME part encoder: Base64 lines of 76 characters.

#include "coders/IdMessageCoder.h"

namespace quillet {

class TIdMessageEncoderMIME : public TIdMessageEncoder {
 public:
  // One line of 76 characters and CR LF for every 57 bytes (the last line shorter); nothing for
  // an empty source.
  void EncodePart(TStream& source, TStream& destination) override;
};

class TIdMessageEncoderInfoMIME : public TIdMessageEncoderInfo {
 public:
  TIdMessageEncoderInfoMIME() : TIdMessageEncoderInfo(&NewMessageEncoder<TIdMessageEncoderMIME>) {}
  // Sets up the message's multipart content type.
  void PrepareMessageHeaders(TIdMessage& message) override;
};

class TIdMessageDecoderInfoMIME : public TIdMessageDecoderInfo {};

}  // namespace quillet
