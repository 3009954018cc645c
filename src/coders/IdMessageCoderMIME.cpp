#include "coders/IdMessageCoderMIME.h"

#include <algorithm>
#include <memory>
#include <string>

#include "coders/IdCoderMIME.h"
#include "message/IdMessage.h"

namespace quillet {

void TIdMessageEncoderMIME::EncodePart(TStream& source, TStream& destination) {
  constexpr size_t LineBytes = 57;  // 76 characters
  // Many lines are read, encoded and written at a time: a large attachment is many thousands of
  // lines, and a read and a write for each would cost more than the encoding. Reads of 64 KiB
  // and more go from a file straight into the chunk, without the copy of its read-ahead.
  constexpr int64_t ChunkBytes = LineBytes * 4096;
  source.SetPosition(0);
  const int64_t size = source.Size();
  const auto chunk = std::make_unique_for_overwrite<char[]>(ChunkBytes);
  const auto text = std::make_unique_for_overwrite<char[]>(TIdEncoder3to4::EncodedLinesSize(ChunkBytes, LineBytes));
  const TIdEncoderMIME coder;
  for (int64_t counter = 0; counter < size;) {
    const int64_t n = std::min(ChunkBytes, size - counter);
    // The source ends before its size when it lost bytes while it was read: EReadError.
    source.ReadBuffer(chunk.get(), n);
    counter += n;
    const size_t length = coder.EncodeLines(chunk.get(), static_cast<size_t>(n), LineBytes, text.get());
    destination.WriteBuffer(text.get(), static_cast<int64_t>(length));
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
