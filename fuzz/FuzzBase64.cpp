// Base64: any text decodes or is refused with the coder's error; any bytes come back whole.

#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzCheck.h"
#include "HeaderText.h"
#include "coders/IdCoderMIME.h"
#include "net/IdException.h"

using namespace quillet;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  try {
    (void)test::DecodeB(bytes);
  } catch (const EIdException&) {
  }
  const std::string encoded = TIdEncoder::EncodeTextWith<TIdEncoderMIME>(bytes);
  FUZZ_CHECK(encoded.size() % 4 == 0);
  FUZZ_CHECK(test::DecodeB(encoded) == bytes);
  return 0;
}
