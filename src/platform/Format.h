#pragma once
// printf-style formatting for the fixed message and status texts ("Socket Error # %d", "%s").

#include <cstdarg>
#include <string>
#include <string_view>
#include <type_traits>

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

}  // namespace quillet
