#pragma once
// SHA-256 digests and random texts, in the forms OAuth and file names need: hexadecimal, and
// Base64url without padding (RFC 4648 section 5; RFC 7636 section 4).

#include <cstddef>
#include <string>
#include <string_view>

namespace quillet {

// The SHA-256 of bytes, as 64 lower-case hexadecimal digits.
std::string Sha256Hex(std::string_view bytes);

// The SHA-256 of bytes, in Base64url without padding (43 characters).
std::string Sha256Base64Url(std::string_view bytes);

// count bytes from the system's random source, in Base64url without padding. Throws
// std::runtime_error when the random source cannot be had.
std::string RandomBase64Url(std::size_t count);

}  // namespace quillet
