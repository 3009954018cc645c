#pragma once
// Quoted-printable text (RFC 2045 section 6.7) with this system's line rules: an output line is cut
// with a soft break ("=") as soon as it grows past 71 characters, CR and LF bytes pass through
// where they stand, and a "." that begins the output or follows a soft break is written "=2E".

#include "coders/IdCoder.h"

namespace quillet {

class TIdEncoderQuotedPrintable : public TIdEncoder {
 public:
  // Takes any byte count. The result has no CR LF after its last line unless the input ended
  // with one.
  std::string EncodeFromStream(TStream& source, int32_t bytes = IdAllBytes) override;
};

// One text line as a quoted-printable text part carries it: the line with its CR LF encoded in one
// call, so the result ends with CR LF and may hold soft line breaks before it.
std::string EncodeQuotedPrintableLine(const std::string& line);

}  // namespace quillet
