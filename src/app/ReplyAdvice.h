#pragma once
// One line of advice for the server replies whose fix is a setting, here or in a provider's admin
// portal, and which their own text does not explain. The advice follows the server's own lines,
// never replaces them, and reads as the program's ("Advice : ..."), never as the server's.
// A table of rows matched on the reply; nothing here sends, logs or keeps state.

#include <cstdint>
#include <string>
#include <string_view>

namespace quillet {

// What the reply is matched with besides its own words.
struct TAdviceContext {
  bool UserGiven = true;  // the settings name a User to log in as
};

// The advice line for a reply ("Advice : " and its text), or "" when no row knows it. code is the
// reply's code, text its text lines (each line without its code, as a reply error holds them);
// the enhanced status code (RFC 3463) is read from the start of the first line.
std::string AdviceLine(int32_t code, std::string_view text, const TAdviceContext& context = {});

}  // namespace quillet
