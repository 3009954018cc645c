#include "coders/IdMessageCoderMIME.h"

#include <algorithm>
#include <memory>
#include <string>

#include "coders/IdCoderMIME.h"
#include "message/IdMessage.h"
#include "platform/ChunkPipeline.h"

namespace quillet {

void TIdMessageEncoderMIME::EncodePart(TStream& source, TStream& destination) {
  constexpr size_t LineBytes = 57;  // 76 characters
  // Many lines are read, encoded and written at a time: a large attachment is many thousands of
  // lines, and a read and a write for each would cost more than the encoding. Reads of 64 KiB
  // and more go from a file straight into the chunk, without the copy of its read-ahead. With
  // 4096 lines a chunk the two threads below hand over fewer chunks: measured faster than 2048
  // or 8192 lines.
  constexpr int64_t ChunkBytes = LineBytes * 4096;
  source.SetPosition(0);
  const int64_t size = source.Size();
  const auto chunk = std::make_unique_for_overwrite<char[]>(ChunkBytes);
  const TIdEncoderMIME coder;
  int64_t counter = 0;
  const auto encodeNext = [&](char* text) -> size_t {
    if (counter >= size) return 0;
    const auto n = static_cast<size_t>(std::min(ChunkBytes, size - counter));
    // The source ends before its size when it lost bytes while it was read: EReadError.
    source.ReadBuffer(chunk.get(), static_cast<int64_t>(n));
    counter += static_cast<int64_t>(n);
    return coder.EncodeLines(chunk.get(), n, LineBytes, text);
  };
  // A part of more than a few chunks is read and encoded on a thread of its own, while the
  // chunks before it are written: on a fast link the encoding no longer adds to the sending.
  RunChunkPipeline(TIdEncoder3to4::EncodedLinesSize(ChunkBytes, LineBytes), 3, size > 4 * ChunkBytes,
                   encodeNext,
                   [&](const char* text, size_t n) { destination.WriteBuffer(text, static_cast<int64_t>(n)); });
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
