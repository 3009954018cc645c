#pragma once
// The domain of an address as it goes on the wire: a domain with letters outside ASCII becomes
// its IDNA A-label form ("xn--..."), which every server and header reader takes (RFC 5890). The
// conversion is libidn2's (IDNA2008 with the UTS #46 mapping, non-transitional), never our own.

#include <string>

#include "net/IdException.h"

namespace quillet {

// A domain that IDNA cannot convert; the message is libidn2's reason.
class EIdIDNAError : public EIdException {
 public:
  using EIdException::EIdException;
};

// domain (UTF-8) in A-labels. A domain of ASCII alone (an address literal too) comes back exactly
// as given. Throws EIdIDNAError for a domain that IDNA refuses (a character it does not
// allow, a label too long, bytes that are not UTF-8).
std::string DomainToASCII(const std::string& domain);

// address with the domain after its last "@" in A-labels (DomainToASCII); the local part stays as
// it is. An address without "@" comes back as it is. Throws EIdIDNAError as DomainToASCII does.
std::string AddressWithASCIIDomain(const std::string& address);

}  // namespace quillet
