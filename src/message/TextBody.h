#pragma once
// The plain-text body on the wire: a body that 7-bit short-line transport would damage goes in
// quoted-printable, or in Base64 where that is shorter for text mostly outside Latin script,
// labelled with the charset its bytes are in; any other body goes exactly as it was typed. The body is held once, as one
// text, and encoded line by line as it goes out.

#include <functional>
#include <string>
#include <string_view>

namespace quillet {

class TIdMessage;

// The charset of a body's bytes: "UTF-8" for UTF-8 text; for other bytes, the code set of the
// locale (as nl_langinfo names it) where that is neither UTF-8 nor ASCII, else "ISO-8859-1", in
// which any bytes are text. Never "UTF-8" for bytes that are not.
std::string BodyCharset(std::string_view text);

// True when a line of text (split at CR LF, CR or LF) holds a byte outside printable ASCII and
// TAB, or is longer than the 998 octets a line of a message may have (RFC 5322 section 2.1.1).
bool BodyNeedsEncoding(std::string_view text);

// Makes text the message's body (TIdMessage::BodyText), taking it over. When its lines need
// encoding, announces them as "text/plain" in their BodyCharset with the transfer encoding
// "quoted-printable" ("MIME-Version: 1.0" among the extra headers); when most characters lie
// outside ASCII and its Base64 lines (each line ending in CR LF, 76 characters to a line) take
// fewer octets, "base64" instead. Every other body goes as it is.
void SetTextBody(TIdMessage& message, std::string text);

// The wire form of a body text: its lines (split at CR LF, CR or LF; a line break at the very
// end starts no further line), each followed by CR LF, as they stand, or in the transfer
// encoding that transferEncoding names ("quoted-printable", "base64"). Handed to put in pieces
// of some tens of KiB, so that the encoded body is never held whole; a piece ends at a line end
// except inside a line longer than that. Throws what put throws.
void WriteTextBody(std::string_view text, const std::string& transferEncoding,
                   const std::function<void(std::string_view piece)>& put);

}  // namespace quillet
