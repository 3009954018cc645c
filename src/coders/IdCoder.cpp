#include "coders/IdCoder.h"

#include "platform/MemoryStream.h"

namespace quillet {

std::string TIdEncoder::EncodeText(std::string_view text) {
  TIdReadMemoryStream source(text);
  return EncodeFromStream(source, IdAllBytes);
}

}  // namespace quillet
