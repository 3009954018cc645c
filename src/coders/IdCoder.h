#pragma once
// The roots of the content coders: an encoder turns bytes into text, a decoder text into bytes.

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "net/IdComponent.h"
#include "platform/Stream.h"

namespace quillet {

// As a byte count: everything that is left in the stream.
constexpr int32_t IdAllBytes = 2147483647;

class TIdEncoder : public TIdBaseComponent {
 public:
  // Encodes at most `bytes` bytes from the source's current position on and returns the text;
  // the position moves past what was consumed. Throws EIdException for a count the coder cannot
  // take, and the stream's EReadError when the source delivers less than its size promised.
  virtual std::string EncodeFromStream(TStream& source, int32_t bytes = IdAllBytes) = 0;

  // Encodes all of text, read in place.
  std::string EncodeText(std::string_view text);

  // Encodes text with a new coder of class TCoder, freed afterwards.
  template <class TCoder>
  static std::string EncodeTextWith(std::string_view text) {
    static_assert(std::is_base_of_v<TIdEncoder, TCoder>);
    TCoder coder;
    return coder.EncodeText(text);
  }
};

class TIdDecoder : public TIdBaseComponent {
 public:
  // Decodes one piece of text and appends the bytes to the destination.
  virtual void WriteDecoded(std::string_view text, TStream& destination) = 0;

  // The bytes of one piece of text (WriteDecoded into a string).
  std::string DecodeText(std::string_view text);
};

}  // namespace quillet
