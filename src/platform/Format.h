#pragma once
// printf-style formatting for the fixed message and status texts ("Socket Error # %d", "%s").

#include <cstdarg>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace quillet {

std::string FormatV(const char* format, std::va_list args);
std::string FormatC(const char* format, ...) __attribute__((format(printf, 1, 2)));

namespace detail {
inline const char* FormatArg(const std::string& s) { return s.c_str(); }
template <class T>
  requires std::is_arithmetic_v<T> || std::is_pointer_v<T>
T FormatArg(T v) { return v; }
}  // namespace detail

// Format("%s is not a valid IP address.", text): std::string arguments are passed as C strings.
template <class... A>
std::string Format(const char* format, const A&... args) {
  return FormatC(format, detail::FormatArg(args)...);
}

// Upper-cases ASCII letters only: text is bytes, and the comparisons that use this are ASCII rules.
std::string UpperCase(std::string s);
std::string LowerCase(std::string s);
bool SameText(const std::string& a, const std::string& b);

// Trimming removes every byte with code 0 to 32, as the header and address rules expect.
std::string Trim(std::string_view s);
std::string TrimLeft(std::string_view s);
std::string TrimRight(std::string_view s);

// The parts of text between line breaks (CR LF, CR or LF): "a\r\nb" gives "a", "b"; a text that
// ends in a line break ends with an empty part, and "" gives one empty part.
std::vector<std::string> SplitLines(std::string_view text);

// A control byte: below 32, or DEL. Bytes from 128 on are not.
constexpr bool IsControlByte(char c) {
  return static_cast<unsigned char>(c) < 32 || c == 127;
}

// A time limit in words: "30 s" for whole seconds, else "300 ms".
std::string DurationText(int ms);

// Every control byte replaced by a blank.
std::string ControlsToBlanks(std::string text);

// Text that came from a peer, made fit for the log: its lines (a line ends at LF, with the CR
// before it; a final line break starts no further line), each with ControlsToBlanks applied, so
// that no escape sequence, NUL or lone CR of the peer reaches a terminal or splits a log line.
// "" gives one empty line.
std::vector<std::string> PeerTextLines(std::string_view text);

// Reads text as a whole 32-bit integer: leading blanks, then an optional sign, then decimal
// digits, or hexadecimal ones after "$", "0x" or "x" (any case). False, with value unchanged,
// when anything else is in the text (an empty text, a blank after the digits) or the number is
// outside the 32-bit range.
bool TryStrToInt(std::string_view text, int32_t& value);

}  // namespace quillet
