/*
 * Derives language numbers and character-set facts from the environment. MessagesLocaleName picks
 * the locale name that rules messages, LanguageOfLocaleName maps its language and territory to
 * numbers through two tables, and the environment's LC_CTYPE code set decides the double-byte lead
 * bytes. ReadLocale runs once into a function-local static during static initialisation;
 * StartupLocale returns that object and SetStartupLocale overwrites it.
 */
#include "platform/Locale.h"

#include <langinfo.h>
#include <locale.h>

#include <cstdlib>
#include <string_view>

#include "platform/Format.h"

namespace quillet {

namespace {

// Each row maps a lower-case two-letter code to the number stored as PrimaryLanguage; nb, nn and
// no share one.
struct TLanguageNumber {
  std::string_view Code;  // ISO 639-1
  int Primary;
};

// The primary language numbers of the common languages; the decision that uses them only tells
// Chinese, Japanese and Korean apart from the rest.
constexpr TLanguageNumber kLanguages[] = {
    {"ar", 0x01}, {"bg", 0x02}, {"ca", 0x03}, {"zh", 0x04}, {"cs", 0x05}, {"da", 0x06},
    {"de", 0x07}, {"el", 0x08}, {"en", 0x09}, {"es", 0x0A}, {"fi", 0x0B}, {"fr", 0x0C},
    {"he", 0x0D}, {"hu", 0x0E}, {"is", 0x0F}, {"it", 0x10}, {"ja", 0x11}, {"ko", 0x12},
    {"nl", 0x13}, {"nb", 0x14}, {"nn", 0x14}, {"no", 0x14}, {"pl", 0x15}, {"pt", 0x16},
    {"ro", 0x18}, {"ru", 0x19}, {"hr", 0x1A}, {"sk", 0x1B}, {"sq", 0x1C}, {"sv", 0x1D},
    {"th", 0x1E}, {"tr", 0x1F}, {"uk", 0x22}, {"sl", 0x24}, {"et", 0x25}, {"lv", 0x26},
    {"lt", 0x27}, {"vi", 0x2A},
};

struct TChineseRegion {
  std::string_view Territory;
  int Sub;
};

constexpr TChineseRegion kChineseRegions[] = {
    {"TW", 0x01}, {"CN", 0x02}, {"HK", 0x03}, {"SG", 0x04}, {"MO", 0x05},
};

std::string CodeSetOf(const char* localeName) {
  // An empty name makes newlocale take the locale named by the environment; one that is not
  // installed makes it fail, giving an empty code set.
  locale_t loc = newlocale(LC_CTYPE_MASK, localeName, static_cast<locale_t>(nullptr));
  if (loc == static_cast<locale_t>(nullptr)) return {};
  // nl_langinfo_l's text belongs to loc, so it is copied into the string before freelocale.
  std::string codeSet = nl_langinfo_l(CODESET, loc);
  freelocale(loc);
  return codeSet;
}

TLocaleInfo& StartupStorage() {
  static TLocaleInfo locale = ReadLocale();
  return locale;
}

// Taken while the program starts, before main runs.
[[maybe_unused]] const TLocaleInfo& gReadAtStart = StartupLocale();

}  // namespace

std::string MessagesLocaleName(const std::function<const char*(const char*)>& getEnv) {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = getEnv(name);
    // The first set, non-empty variable wins, so an empty LC_ALL falls through to LC_MESSAGES;
    // none set gives "", which reads as English.
    if (value != nullptr && *value != '\0') return value;
  }
  return {};
}

void LanguageOfLocaleName(const std::string& name, int& primary, int& sub) {
  primary = LANG_ENGLISH;
  sub = SUBLANG_DEFAULT;
  // language[_territory][.codeset][@modifier]
  const size_t languageEnd = name.find_first_of("_.@");
  // For "zh_TW.UTF-8" language is "zh" and territory "TW", giving the zh and TW rows' numbers;
  // "pt_BR" keeps SUBLANG_DEFAULT, as only Chinese looks at territory; "C" matches no row and
  // stays English.
  const std::string language = LowerCase(name.substr(0, languageEnd));
  std::string territory;
  if (languageEnd != std::string::npos && name[languageEnd] == '_') {
    const size_t territoryEnd = name.find_first_of(".@", languageEnd);
    territory = UpperCase(name.substr(languageEnd + 1, territoryEnd - languageEnd - 1));
  }
  for (const auto& l : kLanguages)
    if (l.Code == language) primary = l.Primary;
  if (primary != LANG_CHINESE) return;
  for (const auto& r : kChineseRegions)
    if (r.Territory == territory) sub = r.Sub;
}

TCharSet DoubleByteLeadBytes(const std::string& codeSet) {
  const std::string c = UpperCase(codeSet);
  if (c == "SHIFT_JIS" || c == "SJIS" || c == "CP932")
    return TCharSet::Range(0x81, 0x9F) | TCharSet::Range(0xE0, 0xFC);
  if (c == "GBK" || c == "CP936" || c == "BIG5" || c == "BIG5-HKSCS" || c == "CP950" ||
      c == "CP949")
    return TCharSet::Range(0x81, 0xFE);
  if (c == "EUC-KR") return TCharSet::Range(0xA1, 0xFE);
  if (c == "GB2312") return TCharSet::Range(0xA1, 0xF7);
  return {};
}

bool IsUtf8CodeSet(const std::string& codeSet) {
  std::string c;
  // Dashes and underscores are dropped first, so "utf-8", "UTF_8" and "UTF8" all become "UTF8"; an
  // empty code set counts too.
  for (const char ch : UpperCase(codeSet))
    if (ch != '-' && ch != '_') c += ch;
  // glibc names the C locale's code set ANSI_X3.4-1968.
  return c.empty() || c == "UTF8" || c == "ANSIX3.41968" || c == "ASCII" || c == "USASCII";
}

TLocaleInfo ReadLocale() {
  TLocaleInfo info;
  LanguageOfLocaleName(MessagesLocaleName([](const char* n) { return std::getenv(n); }),
                       info.PrimaryLanguage, info.SubLanguage);
  info.CodeSet = CodeSetOf("");
  // A locale that is not installed leaves the program in the C locale.
  if (info.CodeSet.empty()) info.CodeSet = CodeSetOf("C");
  // LeadBytes depends on the code set alone, so ja_JP.UTF-8 gets no lead bytes.
  info.LeadBytes = DoubleByteLeadBytes(info.CodeSet);
  return info;
}

const TLocaleInfo& StartupLocale() { return StartupStorage(); }

void SetStartupLocale(const TLocaleInfo& locale) { StartupStorage() = locale; }

}  // namespace quillet
