#pragma once
// Whether bytes are text in UTF-8 (RFC 3629), for the places that must not label or send other
// bytes as UTF-8: a header's charset, a body's, an address.

#include <string_view>

namespace quillet {

// True when every byte is below 0x80 (the empty text too).
bool IsAscii(std::string_view text);

// True when text is a sequence of whole UTF-8 characters: no stray continuation byte, no sequence
// cut short, no overlong form, no surrogate (U+D800 to U+DFFF), nothing above U+10FFFF.
bool IsValidUtf8(std::string_view text);

}  // namespace quillet
