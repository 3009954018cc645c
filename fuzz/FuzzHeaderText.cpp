// Subjects of up to the 2047 bytes the settings hold: every line within 998 octets, every line
// with an encoded word within 76, and a reader gets the text back.

#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzCheck.h"
#include "HeaderText.h"
#include "coders/IdCoderHeader.h"

using namespace quillet;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 2048) return 0;
  const char encoding = data[0] & 1 ? 'B' : 'Q';
  const std::string charset = data[0] & 2 ? "ISO-8859-1" : "UTF-8";
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);

  const TStringList lines = EncodeUnstructuredHeader("Subject", text, encoding, TTransfer::bit8, charset);
  for (const std::string& line : lines) {
    FUZZ_CHECK(line.size() <= 998);
    FUZZ_CHECK(line.find_first_of("\r\n") == std::string::npos);
    FUZZ_CHECK(line.find_first_not_of(" \t") != std::string::npos);  // no blank line
    if (line.find("=?") != std::string::npos) FUZZ_CHECK(line.size() <= 76);
  }
  // The writer drops blanks at the ends, as readers do.
  const size_t first = text.find_first_not_of(" \t");
  const std::string trimmed =
      first == std::string::npos ? "" : text.substr(first, text.find_last_not_of(" \t") - first + 1);
  FUZZ_CHECK((lines.Count() == 0) == trimmed.empty());
  if (!trimmed.empty()) FUZZ_CHECK(test::ReadUnstructured(lines) == trimmed);

  // Display names take the same words with the address specials; the sanitizers watch it.
  (void)EncodeHeaderText(text, AddressSpecials, encoding, TTransfer::bit8, charset);
  return 0;
}
