// Quoted-printable: any bytes come back whole from what the encoder makes, in lines a reader
// takes (at most 76 characters).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "coders/IdCoderQuotedPrintable.h"

using namespace quillet;

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// RFC 2045 section 6.7: "=" CR LF is a soft break, and so is a "=" that ends the text (the
// encoder leaves out the CR LF after its last line); "=" and two upper-case hex digits are a
// byte; everything else stands for itself. Anything else after "=" is a broken encoding.
std::string Decode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '=') {
      out += text[i];
      continue;
    }
    if (i + 1 == text.size()) break;
    FUZZ_CHECK(i + 2 < text.size());
    if (text[i + 1] == '\r' && text[i + 2] == '\n') {
      i += 2;
      continue;
    }
    const int high = HexValue(text[i + 1]), low = HexValue(text[i + 2]);
    FUZZ_CHECK(high >= 0 && low >= 0);
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::string encoded = TIdEncoder::EncodeTextWith<TIdEncoderQuotedPrintable>(bytes);
  FUZZ_CHECK(Decode(encoded) == bytes);
  // A text line as a text part carries it.
  std::string line = bytes;
  for (char& c : line)
    if (c == '\r' || c == '\n') c = ' ';
  const std::string part = EncodeQuotedPrintableLine(line);
  FUZZ_CHECK(part.size() >= 2 && part.ends_with("\r\n"));
  FUZZ_CHECK(Decode(part) == line + "\r\n");
  for (size_t start = 0, end; start < part.size(); start = end + 2) {
    end = part.find("\r\n", start);
    FUZZ_CHECK(end - start <= 76);
  }
  return 0;
}
