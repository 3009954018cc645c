/*
 * Builds an outgoing message's parts: a byte source over its kept bytes, its envelope from the
 * message's address lists, and its canonical bytes composed by a writer of its own.
 */
#include "smtp/OutgoingMessage.h"

#include "message/IdMessage.h"
#include "message/IdMessageClient.h"
#include "smtp/SmtpUtf8.h"

namespace quillet {

std::unique_ptr<TByteSource> TOutgoingMessage::OpenBytes() const {
  // A set BytesFile wins, even when Bytes also holds text.
  if (!BytesFile.empty()) return std::make_unique<TFileByteSource>(BytesFile);
  return std::make_unique<TMemoryByteSource>(Bytes);
}

TEnvelope EnvelopeOf(const TIdMessage& message) {
  TEnvelope envelope;
  envelope.Sender = message.From().Address();
  // Recipients, then CCList, then BccList, in list order; an address in two lists is kept twice.
  for (const TIdEMailAddressList* list : {&message.Recipients(), &message.CCList(), &message.BccList()})
    for (int i = 0; i < list->Count(); ++i) envelope.Recipients.push_back({list->ItemAt(i).Address()});
  std::vector<std::string> recipients;
  recipients.reserve(envelope.Recipients.size());
  for (const TEnvelopeRecipient& recipient : envelope.Recipients) recipients.push_back(recipient.Address);
  // The SMTPUTF8 check sees exactly the addresses the envelope holds.
  envelope.SmtpUtf8Address = AddressNeedingSMTPUTF8(message, recipients);
  return envelope;
}

void ComposeMessage(TIdMessage& message, TByteSink& sink) {
  // A writer of its own, with no status handler: composing is no step of a conversation.
  TIdMessageClient writer;
  writer.ComposeMessage(message, sink);
}

}  // namespace quillet
