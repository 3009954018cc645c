/*
 * Decides whether a transaction needs SMTPUTF8 by testing addresses for a byte outside ASCII in a
 * fixed order, and returns the first one that has such a byte, so that the caller can name it in
 * EIdSMTPUTF8NotOffered.
 */
#include "smtp/SmtpUtf8.h"

#include "message/IdMessage.h"
#include "platform/Utf8.h"

namespace quillet {

bool AddressNeedsSMTPUTF8(std::string_view address) { return !IsAscii(address); }

std::string AddressNeedingSMTPUTF8(const TIdMessage& message,
                                   const std::vector<std::string>& recipients) {
  if (AddressNeedsSMTPUTF8(message.From().Address())) return message.From().Address();
  for (const std::string& address : recipients)
    if (AddressNeedsSMTPUTF8(address)) return address;
  // Sender and the receipt recipient are checked before the header lists, so either of them is
  // reported ahead of any Reply-To, To, Cc or Bcc address.
  for (const TIdEMailAddressItem* item : {&message.Sender(), &message.ReceiptRecipient()})
    if (AddressNeedsSMTPUTF8(item->Address())) return item->Address();
  for (const TIdEMailAddressList* list : {&message.ReplyTo(), &message.Recipients(),
                                          &message.CCList(), &message.BccList()})
    for (int i = 0; i < list->Count(); ++i)
      if (AddressNeedsSMTPUTF8(list->ItemAt(i).Address())) return list->ItemAt(i).Address();
  return {};
}

}  // namespace quillet
