#pragma once
// Stands in for the locale read at program start while a test runs, and puts the real one back.

#include "platform/Locale.h"

namespace quillet::test {

class TScopedLocale {
 public:
  TScopedLocale(int primaryLanguage, int subLanguage, const std::string& codeSet = "UTF-8")
      : saved_(StartupLocale()) {
    SetStartupLocale({primaryLanguage, subLanguage, codeSet, DoubleByteLeadBytes(codeSet)});
  }
  ~TScopedLocale() { SetStartupLocale(saved_); }
  TScopedLocale(const TScopedLocale&) = delete;
  TScopedLocale& operator=(const TScopedLocale&) = delete;

 private:
  TLocaleInfo saved_;
};

}  // namespace quillet::test
