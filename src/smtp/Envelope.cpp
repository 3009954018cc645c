/*
 * Counts recipients by state and merges transaction results into an envelope's recipients, which
 * keep their state and last reply from one transaction to the next.
 */
#include "smtp/Envelope.h"

#include <algorithm>

namespace quillet {

int TEnvelope::Count(TRecipientState state) const {
  return static_cast<int>(std::count_if(Recipients.begin(), Recipients.end(),
                                        [state](const TEnvelopeRecipient& r) { return r.State == state; }));
}

int TEnvelope::WaitingCount() const {
  return static_cast<int>(std::count_if(Recipients.begin(), Recipients.end(),
                                        [](const TEnvelopeRecipient& r) { return r.Waiting(); }));
}

int TTransactionReport::Count(TRecipientState state) const {
  return static_cast<int>(std::count_if(Recipients.begin(), Recipients.end(),
                                        [state](const TRecipientReport& r) { return r.State == state; }));
}

void ApplyReport(TEnvelope& envelope, const TTransactionReport& report) {
  for (const TRecipientReport& r : report.Recipients) {
    // A report line whose index names no recipient of this envelope is skipped.
    if (r.Index >= envelope.Recipients.size()) continue;
    TEnvelopeRecipient& recipient = envelope.Recipients[r.Index];
    // A recipient that has the message keeps it, whatever a later report says.
    if (recipient.State == TRecipientState::rsDelivered) continue;
    // The reply is kept whatever the new state, so a recipient refused for now still records why.
    recipient.State = r.State;
    recipient.LastReply = r.Reply;
  }
}

void RefuseWaiting(TEnvelope& envelope, const TDeliveryStatus& status) {
  for (TEnvelopeRecipient& recipient : envelope.Recipients) {
    // Recipients for which Waiting() is false keep their state and reply.
    if (!recipient.Waiting()) continue;
    // Every waiting recipient is marked refused for good with the same status, whatever that
    // status's own ForGood says.
    recipient.State = TRecipientState::rsRefusedForGood;
    recipient.LastReply = status;
  }
}

}  // namespace quillet
