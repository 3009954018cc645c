/*
 * Checks the locale helpers on given input rather than the process's own: MessagesLocaleName with
 * an injected environment lookup, LanguageOfLocaleName on locale names, DoubleByteLeadBytes and
 * IsUtf8CodeSet on code-set names, and the replaceable startup locale. The lookup reads a local
 * map, so no test changes the real environment.
 */
#include "platform/Locale.h"

#include <gtest/gtest.h>

#include <map>

namespace quillet {
namespace {

// Worked order: with only LANG set it wins; LC_MESSAGES then overrides it; an empty LC_ALL is
// passed over, and a non-empty one overrides both.
TEST(Locale, LanguageComesFromTheFirstVariableSet) {
  std::map<std::string, std::string> env;
  // Answers nullptr for a name not in the map, as for an unset variable.
  auto getEnv = [&](const char* name) -> const char* {
    auto it = env.find(name);
    return it == env.end() ? nullptr : it->second.c_str();
  };
  EXPECT_EQ(MessagesLocaleName(getEnv), "");
  env["LANG"] = "cs_CZ.UTF-8";
  EXPECT_EQ(MessagesLocaleName(getEnv), "cs_CZ.UTF-8");
  env["LC_MESSAGES"] = "ja_JP.UTF-8";
  EXPECT_EQ(MessagesLocaleName(getEnv), "ja_JP.UTF-8");
  env["LC_ALL"] = "";  // set but empty counts as not set
  EXPECT_EQ(MessagesLocaleName(getEnv), "ja_JP.UTF-8");
  env["LC_ALL"] = "ko_KR";
  EXPECT_EQ(MessagesLocaleName(getEnv), "ko_KR");
}

struct LanguageCase {
  const char* name;
  int primary;
  int sub;
};

// Only the language and territory count: the code set and an @ modifier are ignored, the Chinese
// names share a primary number and differ by territory, and empty, C, POSIX, C.UTF-8 and an
// unknown name all give the same pair as en_GB.
TEST(Locale, NamesMapToLanguageNumbers) {
  const LanguageCase cases[] = {
      {"zh_CN.UTF-8", 0x04, 0x02}, {"zh_TW.Big5", 0x04, 0x01},   {"zh_HK", 0x04, 0x03},
      {"ja_JP.UTF-8", 0x11, 0x01}, {"ko_KR.EUC-KR", 0x12, 0x01}, {"cs_CZ.UTF-8", 0x05, 0x01},
      {"de_DE@euro", 0x07, 0x01},  {"en_GB.UTF-8", 0x09, 0x01},  {"", 0x09, 0x01},
      {"C", 0x09, 0x01},           {"POSIX", 0x09, 0x01},        {"C.UTF-8", 0x09, 0x01},
      {"xx_YY", 0x09, 0x01},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both start at -1, so an output left unset fails the check.
    int primary = -1, sub = -1;
    LanguageOfLocaleName(c.name, primary, sub);
    EXPECT_EQ(primary, c.primary);
    EXPECT_EQ(sub, c.sub);
  }
}

// Shift_JIS lead bytes include 0x81, 0x9F, 0xE0 and 0xFC but not 0x41, 0x80, 0xA0, 0xDF or 0xFD,
// and the lower-case "big5" shows names match in any case.
TEST(Locale, OnlyDoubleByteCodeSetsHaveLeadBytes) {
  EXPECT_TRUE(DoubleByteLeadBytes("UTF-8").Empty());
  EXPECT_TRUE(DoubleByteLeadBytes("ISO-8859-2").Empty());
  const TCharSet sjis = DoubleByteLeadBytes("SHIFT_JIS");
  // Bytes above 0x7F are cast to char, the type Contains takes.
  for (int b : {0x81, 0x9F, 0xE0, 0xFC}) EXPECT_TRUE(sjis.Contains(static_cast<char>(b))) << b;
  for (int b : {0x41, 0x80, 0xA0, 0xDF, 0xFD})
    EXPECT_FALSE(sjis.Contains(static_cast<char>(b))) << b;
  EXPECT_TRUE(DoubleByteLeadBytes("big5").Contains('\xFE'));
}

TEST(Locale, TextIsUtf8UnlessTheLocaleNamesAnotherCodeSet) {
  // ASCII names and an empty name count as UTF-8 as well.
  for (const char* c : {"UTF-8", "utf8", "ANSI_X3.4-1968", "US-ASCII", ""})
    EXPECT_TRUE(IsUtf8CodeSet(c)) << c;
  for (const char* c : {"ISO-8859-2", "CP1250", "SHIFT_JIS", "EUC-KR", "GB2312", "BIG5", "UTF-16"})
    EXPECT_FALSE(IsUtf8CodeSet(c)) << c;
}

TEST(Locale, StartupLocaleCanBeReplacedForTests) {
  // The startup locale is shared by the whole process, so it is saved here and put back at the end
  // for later tests.
  const TLocaleInfo saved = StartupLocale();
  EXPECT_FALSE(saved.CodeSet.empty());
  TLocaleInfo japanese{LANG_JAPANESE, SUBLANG_DEFAULT, "SHIFT_JIS",
                       DoubleByteLeadBytes("SHIFT_JIS")};
  SetStartupLocale(japanese);
  EXPECT_EQ(StartupLocale().PrimaryLanguage, LANG_JAPANESE);
  EXPECT_EQ(StartupLocale().CodeSet, "SHIFT_JIS");
  SetStartupLocale(saved);
}

}  // namespace
}  // namespace quillet
