#include "platform/Utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace quillet {
namespace {

TEST(Utf8, WholeShortestCharactersUpToU10FFFFAreValid) {
  const struct {
    std::string text;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain ASCII", true},
      {"Zpr\xC3\xA1va", true},                 // á
      {"\xE2\x82\xAC", true},                  // €
      {"\xF0\x9F\x93\xA7", true},              // 📧
      {"\xF4\x8F\xBF\xBF", true},              // U+10FFFF
      {"\xED\x9F\xBF", true},                  // U+D7FF, just below the surrogates
      {"Zpr\xE1va", false},                    // ISO-8859-1 á
      {"\xC3", false},                         // cut short at the end
      {"\xE2\x82", false},
      {"\xE2\x82x", false},                    // cut short inside
      {"\x80", false},                         // a stray continuation byte
      {"\xC0\xAF", false},                     // overlong "/"
      {"\xC1\xBF", false},
      {"\xE0\x9F\xBF", false},                 // overlong 3-byte form
      {"\xF0\x8F\xBF\xBF", false},             // overlong 4-byte form
      {"\xED\xA0\x80", false},                 // U+D800, a surrogate
      {"\xF4\x90\x80\x80", false},             // above U+10FFFF
      {"\xF5\x80\x80\x80", false},
      {"\xFF", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsValidUtf8(c.text), c.valid) << testing::PrintToString(c.text);
}

TEST(Utf8, AsciiIsEveryByteBelow0x80) {
  EXPECT_TRUE(IsAscii(""));
  EXPECT_TRUE(IsAscii(std::string("\0\x7F ~", 4)));
  EXPECT_FALSE(IsAscii("caf\xC3\xA9"));
  EXPECT_FALSE(IsAscii("\x80"));
}

}  // namespace
}  // namespace quillet
