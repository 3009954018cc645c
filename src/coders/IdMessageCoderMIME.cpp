#include "coders/IdMessageCoderMIME.h"

#include "coders/IdCoderMIME.h"
#include "message/IdMessage.h"

namespace quillet {

void TIdMessageEncoderMIME::EncodePart(TStream& source, TStream& destination) {
  constexpr int32_t LineBytes = 57;  // 76 characters
  source.SetPosition(0);
  const int64_t size = source.Size();
  TIdEncoderMIME coder;
  // One buffer for every line: a large attachment is many thousands of lines.
  std::string line;
  line.reserve(80);
  for (int64_t counter = 0; counter < size; counter += LineBytes) {
    line.clear();
    // The source ended before its size: it lost bytes while it was read.
    if (coder.EncodeAppend(source, LineBytes, line) == 0) throw EReadError();
    line += "\r\n";
    destination.WriteBuffer(line);
  }
}

void TIdMessageEncoderInfoMIME::PrepareMessageHeaders(TIdMessage& message) {
  const TIdMessageParts& parts = message.Parts();
  if (parts.NumRelatedParts() > 0) {
    message.SetContentType(std::string("multipart/related; type=\"multipart/alternative\"; boundary=\"") +
                           MimeBoundaryRelated + "\"");
  } else if (parts.NumAttachments() > 0) {
    message.SetContentType(std::string("multipart/mixed; boundary=\"") + MimeBoundaryMixed + "\"");
  } else if (message.TextPartsFormBody()) {
    message.SetContentType(std::string("multipart/alternative; boundary=\"") + MimeBoundaryMixed + "\"");
  }
}

}  // namespace quillet
