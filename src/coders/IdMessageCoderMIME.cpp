#include "coders/IdMessageCoderMIME.h"

#include <algorithm>
#include <string>

#include "coders/IdCoderMIME.h"
#include "message/IdMessage.h"

namespace quillet {

void TIdMessageEncoderMIME::EncodePart(TStream& source, TStream& destination) {
  constexpr int32_t LineBytes = 57;  // 76 characters
  // Many lines are read, encoded and written at a time: a large attachment is many thousands of
  // lines, and a read and a write for each would cost more than the encoding. Reads of 64 KiB
  // and more go from a file straight into the chunk, without the copy of its read-ahead.
  constexpr int64_t ChunkBytes = LineBytes * 2048;
  source.SetPosition(0);
  const int64_t size = source.Size();
  TIdEncoderMIME coder;
  std::string chunk;
  std::string text;
  for (int64_t counter = 0; counter < size; counter += ChunkBytes) {
    // The source ends before its size when it lost bytes while it was read: EReadError.
    chunk.resize(static_cast<size_t>(std::min(ChunkBytes, size - counter)));
    source.ReadBuffer(chunk.data(), static_cast<int64_t>(chunk.size()));
    text.clear();
    coder.EncodeLinesAppend(chunk.data(), chunk.size(), LineBytes, text);
    destination.WriteBuffer(text);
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
