#include "platform/Format.h"

#include <gtest/gtest.h>

namespace quillet {
namespace {

TEST(Format, TakesStringsAndNumbers) {
  EXPECT_EQ(Format("%s is not a valid IP address.", std::string("1.2.3.256")),
            "1.2.3.256 is not a valid IP address.");
  EXPECT_EQ(Format("Socket Error # %d\r\n%s", 10061, std::string("Connection refused.")),
            "Socket Error # 10061\r\nConnection refused.");
  EXPECT_EQ(Format("Connected.", std::string("ignored")), "Connected.");
  EXPECT_EQ(Format("%s", std::string()), "");
}

TEST(Format, CaseRulesTouchAsciiLettersOnly) {
  EXPECT_TRUE(SameText("LocalHost", "LOCALHOST"));
  EXPECT_FALSE(SameText("localhost", "localhost."));
  EXPECT_EQ(UpperCase("a\xE1z"), "A\xE1Z");
  EXPECT_EQ(LowerCase("AUTH=LOGIN"), "auth=login");
}

TEST(Format, TrimRemovesControlBytesAndBlanksOnly) {
  EXPECT_EQ(Trim("\r\n\t x y \x01\x20"), "x y");
  EXPECT_EQ(Trim(" \xA0x\xA0 "), "\xA0x\xA0");  // 8-bit bytes are text
  EXPECT_EQ(TrimLeft("  a "), "a ");
  EXPECT_EQ(TrimRight("  a "), "  a");
  EXPECT_EQ(Trim(" \t "), "");
}

}  // namespace
}  // namespace quillet
