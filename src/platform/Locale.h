#pragma once
// The user's locale as the program sees it: the language numbers that choose the default header
// charset, and the code set of the program's text with its double-byte lead bytes.

#include <functional>
#include <string>

#include "platform/CharSet.h"

namespace quillet {

// Primary language numbers of the decision table for the default header charset.
constexpr int LANG_CHINESE = 0x04;
constexpr int LANG_CZECH = 0x05;
constexpr int LANG_ENGLISH = 0x09;
constexpr int LANG_JAPANESE = 0x11;
constexpr int LANG_KOREAN = 0x12;
constexpr int SUBLANG_DEFAULT = 0x01;
constexpr int SUBLANG_CHINESE_TRADITIONAL = 0x01;
constexpr int SUBLANG_CHINESE_SIMPLIFIED = 0x02;

struct TLocaleInfo {
  int PrimaryLanguage = LANG_ENGLISH;
  int SubLanguage = SUBLANG_DEFAULT;
  std::string CodeSet;  // as nl_langinfo(CODESET) names it, e.g. "UTF-8"
  TCharSet LeadBytes;   // lead bytes of a double-byte code set, empty for any other
};

// The locale name that decides the language: LC_ALL, LC_MESSAGES, LANG, the first one set and
// not empty; the empty text when none is.
std::string MessagesLocaleName(const std::function<const char*(const char*)>& getEnv);

// Language numbers of a locale name such as "zh_CN.UTF-8" or "cs_CZ"; a name that is empty, "C",
// "POSIX" or of a language without a number reads as English.
void LanguageOfLocaleName(const std::string& name, int& primary, int& sub);

// Lead bytes of the double-byte code sets (Shift_JIS, GBK, GB2312, Big5, EUC-KR); empty for every
// other code set, UTF-8 included, whose bytes a folding rule may examine one by one.
TCharSet DoubleByteLeadBytes(const std::string& codeSet);

// Whether text in this code set is UTF-8. The settings file, the window and command lines hand
// the program UTF-8, so the C and POSIX locales, whose ASCII is a subset of it, count as UTF-8 too;
// only a locale that names another code set makes the text something else.
bool IsUtf8CodeSet(const std::string& codeSet);

// Reads the process environment and the code set of its LC_CTYPE locale.
TLocaleInfo ReadLocale();

// The locale read once at program start; later changes of the environment are not seen.
const TLocaleInfo& StartupLocale();
// Replaces the start-up locale; for tests, which must restore it.
void SetStartupLocale(const TLocaleInfo& locale);

}  // namespace quillet
