#include "message/MailDomain.h"

#include <idn2.h>

#include <cstdlib>
#include <memory>

#include "platform/Utf8.h"

namespace quillet {

std::string DomainToASCII(const std::string& domain) {
  if (IsAscii(domain)) return domain;
  if (!IsValidUtf8(domain)) throw EIdIDNAError("the domain is not UTF-8 text");
  char* converted = nullptr;
  // Input as typed may be in any Unicode normal form; TR46 non-transitional keeps "ß" and the
  // final sigma as they are, as the registries do.
  const int rc = ::idn2_to_ascii_8z(domain.c_str(), &converted, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
  const std::unique_ptr<char, decltype(&::idn2_free)> owner(converted, &::idn2_free);
  if (rc != IDN2_OK) throw EIdIDNAError(::idn2_strerror(rc));
  return converted;
}

std::string AddressWithASCIIDomain(const std::string& address) {
  const size_t at = address.rfind('@');
  if (at == std::string::npos || at + 1 == address.size()) return address;
  return address.substr(0, at + 1) + DomainToASCII(address.substr(at + 1));
}

}  // namespace quillet
