#pragma once
// A message as it goes out, composed once: its envelope (sender, and each recipient with its
// state) and its canonical bytes (the header block and the body, every line ending in CR LF, not
// dot-stuffed), with the Message-ID and Date they hold. Every attempt sends these same bytes to
// the recipients still waiting; what depends on the server is applied while they stream out
// (TIdSMTP::SendEnvelope). The bytes are kept in memory, or in a file for a message that must
// outlive the run; either way they are read a block at a time.

#include <memory>
#include <string>

#include "platform/ByteSource.h"
#include "platform/DateTime.h"
#include "smtp/Envelope.h"

namespace quillet {

class TIdMessage;

struct TOutgoingMessage {
  TEnvelope Envelope;
  std::string MessageId;  // as the header block holds it
  TDateTime Date = 0;     // likewise
  std::string Bytes;      // the canonical bytes, unless BytesFile keeps them
  std::string BytesFile;  // the file that keeps them; empty: they are in Bytes

  // A source of the bytes from their start: over Bytes, or over BytesFile (raises
  // EByteSourceError when it cannot be opened).
  std::unique_ptr<TByteSource> OpenBytes() const;
};

// The envelope of message: its From address and every address of Recipients, CCList and
// BccList in turn, as the items hold them, each waiting.
TEnvelope EnvelopeOf(const TIdMessage& message);

// Composes message into sink, as the message writer writes it (its header block generated now,
// with the Message-ID and Date the message holds), without the dot rule: the canonical bytes.
// Raises what composing raises (header generation, an attachment that cannot be read, the sink).
void ComposeMessage(TIdMessage& message, TByteSink& sink);

}  // namespace quillet
