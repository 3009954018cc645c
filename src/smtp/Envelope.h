#pragma once
// Who an outgoing message is from and to, and where each recipient stands: the envelope that is
// kept with the message's bytes from its first attempt to its last. A transaction reports what
// it did per recipient; ApplyReport is the one place that turns such a report into states, so
// every attempt sends only to the recipients still waiting.

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "smtp/DeliveryStatus.h"

namespace quillet {

enum class TRecipientState {
  rsWaiting,         // not tried yet
  rsDelivered,       // the server has the message for it
  rsRefusedForNow,   // refused with a 4xx: waits for the next attempt
  rsRefusedForGood,  // refused with a 5xx, or the message was: never tried again
};

struct TEnvelopeRecipient {
  TEnvelopeRecipient() = default;
  TEnvelopeRecipient(std::string address) : Address(std::move(address)) {}  // waiting

  std::string Address;  // as it goes between the brackets of RCPT TO
  TRecipientState State = TRecipientState::rsWaiting;
  TDeliveryStatus LastReply;  // the last word on it: a reply to RCPT or to the end of the data
  // Whether the next attempt sends to it.
  bool Waiting() const {
    return State == TRecipientState::rsWaiting || State == TRecipientState::rsRefusedForNow;
  }
};

struct TEnvelope {
  std::string Sender;  // as it goes between the brackets of MAIL FROM
  std::vector<TEnvelopeRecipient> Recipients;
  // The first address of the message that needs SMTPUTF8 (RFC 6531), the header's included;
  // empty when none does.
  std::string SmtpUtf8Address;

  int Count(TRecipientState state) const;
  int WaitingCount() const;
};

// What one recipient's part of a transaction came to.
struct TRecipientReport {
  size_t Index = 0;  // into TEnvelope::Recipients
  TRecipientState State = TRecipientState::rsWaiting;
  TDeliveryStatus Reply;
};

// What a delivery did, per recipient it asked for, in order. Filled in as it goes, so it still
// holds what was done when the delivery ends early.
struct TTransactionReport {
  std::vector<TRecipientReport> Recipients;
  // How many waiting recipients the delivery was to send to.
  int Asked = 0;
  // The recipients the server took in a transaction when its limit made the delivery start
  // another one; 0 when none did.
  int RecipientLimit = 0;

  int Count(TRecipientState state) const;
};

// Each recipient the report names takes the state and the reply it reports.
void ApplyReport(TEnvelope& envelope, const TTransactionReport& report);
// Every recipient still waiting is refused for good with status: the message itself was.
void RefuseWaiting(TEnvelope& envelope, const TDeliveryStatus& status);

}  // namespace quillet
