/*
 * Wraps the stream-based encode and decode calls so that plain strings go in and come out.
 */
#include "coders/IdCoder.h"

#include "platform/MemoryStream.h"

namespace quillet {

std::string TIdEncoder::EncodeText(std::string_view text) {
  TIdReadMemoryStream source(text);
  // IdAllBytes asks for everything left in the new stream, so the whole text is encoded.
  return EncodeFromStream(source, IdAllBytes);
}

std::string TIdDecoder::DecodeText(std::string_view text) {
  TMemoryStream bytes;
  WriteDecoded(text, bytes);
  return bytes.DataString();
}

}  // namespace quillet
