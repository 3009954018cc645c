/*
 * Checks the text helpers on fixed cases: printf-style Format with strings and numbers, case rules
 * and trimming that touch ASCII and control bytes only, line splitting, turning text from a peer
 * into log lines with no control bytes, and a whole-text integer parse that leaves its output
 * alone on failure.
 */
#include "platform/Format.h"

#include <gtest/gtest.h>

namespace quillet {
namespace {

TEST(Format, TakesStringsAndNumbers) {
  EXPECT_EQ(Format("%s is not a valid IP address.", std::string("1.2.3.256")),
            "1.2.3.256 is not a valid IP address.");
  EXPECT_EQ(Format("Socket Error # %d\r\n%s", 10061, std::string("Connection refused.")),
            "Socket Error # 10061\r\nConnection refused.");
  // An argument with no placeholder for it is left out.
  EXPECT_EQ(Format("Connected.", std::string("ignored")), "Connected.");
  EXPECT_EQ(Format("%s", std::string()), "");
}

TEST(Format, CaseRulesTouchAsciiLettersOnly) {
  EXPECT_TRUE(SameText("LocalHost", "LOCALHOST"));
  EXPECT_FALSE(SameText("localhost", "localhost."));
  // Bytes from 128 are left as they are; only a to z change case.
  EXPECT_EQ(UpperCase("a\xE1z"), "A\xE1Z");
  EXPECT_EQ(LowerCase("AUTH=LOGIN"), "auth=login");
}

TEST(Format, TrimRemovesControlBytesAndBlanksOnly) {
  // Every byte up to and including the blank is trimmed, so \x01 and \x20 go as well as CR, LF and
  // TAB.
  EXPECT_EQ(Trim("\r\n\t x y \x01\x20"), "x y");
  EXPECT_EQ(Trim(" \xA0x\xA0 "), "\xA0x\xA0");  // 8-bit bytes are text
  EXPECT_EQ(TrimLeft("  a "), "a ");
  EXPECT_EQ(TrimRight("  a "), "  a");
  EXPECT_EQ(Trim(" \t "), "");
}

TEST(Format, SplitLinesAtEveryKindOfLineBreak) {
  using TLines = std::vector<std::string>;
  // Empty text is one empty line, never no lines.
  EXPECT_EQ(SplitLines(""), TLines{""});
  EXPECT_EQ(SplitLines("one"), TLines{"one"});
  EXPECT_EQ(SplitLines("a\r\nb\rc\nd"), (TLines{"a", "b", "c", "d"}));
  // Only CR then LF is one break; LF then CR makes an empty line between.
  EXPECT_EQ(SplitLines("a\n\rb"), (TLines{"a", "", "b"}));  // LF CR is two breaks
  // A break at the end gives an empty last line, unlike PeerTextLines.
  EXPECT_EQ(SplitLines("text\r\n"), (TLines{"text", ""}));
}

// PeerTextLines splits at breaks, turns every other byte below 32, and DEL, into a blank, and
// drops the empty line after a final break.
TEST(Format, PeerTextBecomesInertLogLines) {
  using TLines = std::vector<std::string>;
  using namespace std::string_literals;
  const struct {
    const char* name;
    std::string text;
    TLines lines;
  } cases[] = {
      {"empty", "", {""}},
      {"one line as it is", "Relaying denied", {"Relaying denied"}},
      {"final CR LF starts no line", "Relaying denied\r\n", {"Relaying denied"}},
      {"each line its own", "a\r\nb\nc\r\n", {"a", "b", "c"}},
      {"empty line inside kept", "a\r\n\r\nb", {"a", "", "b"}},
      {"lone CR is a blank", "a\rb\r\n", {"a b"}},
      {"ESC, DEL, TAB, BEL", "\x1B[2J\x7F\t\a!", {" [2J   !"}},
      {"NUL does not cut it short", "before\0after\r\n"s, {"before after"}},
      {"bytes from 128 stay", "\xFF\x9B\xC3\xA9", {"\xFF\x9B\xC3\xA9"}},
  };
  for (const auto& c : cases) EXPECT_EQ(PeerTextLines(c.text), c.lines) << c.name;
  // CR and LF each become one blank, so one line break gives two blanks.
  EXPECT_EQ(ControlsToBlanks("Socket Error # 10061\r\nConnection refused."),
            "Socket Error # 10061  Connection refused.");
}

// A sign may come before a hex prefix ($, 0x, 0X or x) and leading blanks are allowed, but not a
// tab, trailing blanks or hex digits without a prefix. The value must fit in int32: "$80000000" is
// 2147483648, one past the top, and fails.
TEST(Format, IntegerParseTakesTheWholeTextOrNothing) {
  const struct {
    const char* text;
    bool parses;
    int32_t value;
  } cases[] = {
      {"587", true, 587},           {"  42", true, 42},
      {"+7", true, 7},              {"-5", true, -5},
      {"$1F", true, 31},            {"0x1F", true, 31},
      {"0X1f", true, 31},           {"x1f", true, 31},
      {"-$10", true, -16},          {"007", true, 7},
      {"2147483647", true, 2147483647}, {"-2147483648", true, INT32_MIN},
      {"2147483648", false, 0},     {"99999999999", false, 0},
      {"$80000000", false, 0},      {"", false, 0},
      {"   ", false, 0},            {"smtp", false, 0},
      {"26 ", false, 0},            {"\t26", false, 0},
      {"2 6", false, 0},            {"-", false, 0},
      {"$", false, 0},              {"0x", false, 0},
      {"1F", false, 0},             {"--1", false, 0},
  };
  for (const auto& c : cases) {
    // 1234 stays only if a failed parse leaves the value untouched.
    int32_t value = 1234;
    EXPECT_EQ(TryStrToInt(c.text, value), c.parses) << '"' << c.text << '"';
    EXPECT_EQ(value, c.parses ? c.value : 1234) << '"' << c.text << '"';
  }
}

}  // namespace
}  // namespace quillet
