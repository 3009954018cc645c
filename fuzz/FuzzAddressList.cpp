// Address header values of any shape: parsed or refused with the parse error, never more.

#include <cstddef>
#include <cstdint>
#include <string>

#include "coders/IdCoderHeader.h"
#include "message/IdEMailAddress.h"

using namespace quillet;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string value(reinterpret_cast<const char*>(data), size);
  TIdEMailAddressList list;
  try {
    list.ParseAddresses(value);
  } catch (const EIdEmailParseError&) {
  }
  // What was parsed can be written again.
  for (int i = 0; i < list.Count(); ++i) (void)list.ItemAt(i).Text();
  (void)EncodeAddressList(list, 'Q', TTransfer::bit8, "UTF-8");
  return 0;
}
