#pragma once
// SMTPUTF8 (RFC 6531): a message whose addresses hold letters outside ASCII before their "@" may
// only go to a server that offers the extension, in a transaction that asks for it. Domains never
// need it, as they go out in A-labels (message/MailDomain.h). What this unit decides is kept apart
// from the session, which only asks it and sends the parameter.

#include <string>
#include <string_view>
#include <vector>

#include "net/IdException.h"

namespace quillet {

class TIdMessage;

// Whether address needs SMTPUTF8: it holds a byte outside ASCII.
bool AddressNeedsSMTPUTF8(std::string_view address);

// The first address of a transaction that needs SMTPUTF8, empty when none does: the reverse path
// (From), then recipients (the envelope), then the addresses of the header (Sender, Reply-To,
// To, Cc, Bcc, Disposition-Notification-To), which a retry to fewer recipients still carries.
std::string AddressNeedingSMTPUTF8(const TIdMessage& message,
                                   const std::vector<std::string>& recipients);

// A message that needs SMTPUTF8 for a server that does not offer it: no attempt can send it there,
// so it is refused for good. Address names the address that needs it.
class EIdSMTPUTF8NotOffered : public EIdException {
 public:
  explicit EIdSMTPUTF8NotOffered(const std::string& address)
      : EIdException("The server does not offer SMTPUTF8, which the address " + address +
                     " needs (RFC 6531): the message cannot go through this server."),
        Address(address) {}
  std::string Address;
};

}  // namespace quillet
