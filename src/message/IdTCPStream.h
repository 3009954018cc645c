#pragma once
// A stream over a connection, for part encoders that write an attachment straight onto it,
// and the dot rule of the SMTP data phase (RFC 5321 section 4.5.2) that everything a message
// writer sends goes through.

#include <cstdint>

#include "net/IdTCPConnection.h"
#include "platform/Stream.h"

namespace quillet {

// Writes count bytes to the connection in one write, with one more "." in front of every line
// that begins with ".": the first byte when atLineStart, and every byte after an LF.
// atLineStart is left telling whether the next byte begins a line (the last byte was an LF).
void WriteWithDotRule(TIdTCPConnection& connection, const char* data, size_t count, bool& atLineStart);

class TIdTCPStream : public TStream {
 public:
  // The connection must outlive the stream.
  explicit TIdTCPStream(TIdTCPConnection& connection) : Connection_(connection) {}

  // Exactly count bytes from the connection (waiting for them); at most 2^31-1 in one call.
  int64_t Read(void* buffer, int64_t count) override;
  // Hands all count bytes to the connection at once, under the dot rule; returns count.
  int64_t Write(const void* buffer, int64_t count) override;
  // The stream has neither position nor size: always -1.
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;

 private:
  TIdTCPConnection& Connection_;
  bool AtLineStart_ = true;
};

}  // namespace quillet
