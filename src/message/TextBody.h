#pragma once
// The plain-text body on the wire: a body that 7-bit short-line transport would damage goes as
// UTF-8 text in quoted-printable, or in Base64 where that is shorter for text mostly outside
// Latin script; any other body goes
// exactly as it was typed.

#include "platform/StringList.h"

namespace quillet {

class TIdMessage;

// True when a line holds a byte outside printable ASCII and TAB, or is longer than the 998
// octets a line of a message may have (RFC 5322 section 2.1.1).
bool BodyNeedsEncoding(const TStringList& lines);

// When the message's body lines need it, announces them as "text/plain" in "UTF-8" with the
// transfer encoding "quoted-printable" ("MIME-Version: 1.0" among the extra headers) and
// replaces them by their quoted-printable lines, as a quoted-printable text part carries them;
// when most characters lie outside ASCII and the Base64 lines of the body (each line ending in
// CR LF, 76 characters to a line) take fewer octets, "base64" and those lines instead. Leaves
// every other message as it is.
void EncodeTextBody(TIdMessage& message);

}  // namespace quillet
