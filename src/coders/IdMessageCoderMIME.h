#pragma once
// The MIME part encoder: Base64 lines of 76 characters.

#include "coders/IdMessageCoder.h"

namespace quillet {

// The fixed boundaries of multipart bodies: the message's Content-Type names them and the
// writer's delimiter lines use them.
inline constexpr char MimeBoundaryMixed[] = "=_MoreStuf_2zzz1234sadvnqw3nerasdf";
inline constexpr char MimeBoundaryRelated[] = "=_MoreStuf_2relzzzsadvnq1234w3nerasdf";
// Only inside a body: text parts nested beside attachments.
inline constexpr char MimeBoundaryAlternative[] = "=_MoreStuf_2altzzz1234sadvnqw3nerasdf";

class TIdMessageEncoderMIME : public TIdMessageEncoder {
 public:
  // One line of 76 characters and CR LF for every 57 bytes (the last line shorter); nothing for
  // an empty source.
  void EncodePart(TStream& source, TStream& destination) override;
};

class TIdMessageEncoderInfoMIME : public TIdMessageEncoderInfo {
 public:
  TIdMessageEncoderInfoMIME() : TIdMessageEncoderInfo(&NewMessageEncoder<TIdMessageEncoderMIME>) {}
  // Sets the message's ContentType to multipart/related, multipart/mixed or
  // multipart/alternative when, after CountParts, it has related attachments, attachments or
  // text parts that form its body; leaves it as it is otherwise.
  void PrepareMessageHeaders(TIdMessage& message) override;
};

class TIdMessageDecoderInfoMIME : public TIdMessageDecoderInfo {};

}  // namespace quillet
