/*
 * Tests how time-zone information is derived from a broken-down local time and from the process's
 * TZ setting. The first test fills only tm_gmtoff and tm_isdst and checks the id and the biases;
 * the second sets TZ through TScopedTZ and reads SystemTimeZone while it is in force.
 */
#include "platform/TimeZone.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace quillet {
namespace {

// Sets TZ while a test runs and puts the old value back.
class TScopedTZ {
 public:
  // Saves TZ only when it is set, so the destructor can tell an unset variable from one that held
  // a value; tzset makes the C library reread TZ after each change.
  explicit TScopedTZ(const char* zone) {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~TScopedTZ() {
    if (saved_)
      setenv("TZ", saved_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  // Copies are deleted so that only one object puts the saved value back.
  TScopedTZ(const TScopedTZ&) = delete;
  TScopedTZ& operator=(const TScopedTZ&) = delete;

 private:
  std::optional<std::string> saved_;
};

TEST(TimeZone, LocalTimeGivesBiasAndWhichOneIsInForce) {
  const struct {
    const char* name;
    long gmtoff;
    int isdst;
    TTimeZoneId id;
    int32_t bias;
  } cases[] = {
      {"one hour east, standard", 3600, 0, TTimeZoneId::tziStandard, -60},
      {"two hours east, daylight", 7200, 1, TTimeZoneId::tziDaylight, -120},
      {"five and a half east", 19800, 0, TTimeZoneId::tziStandard, -330},
      {"five hours west, no rules known", -18000, -1, TTimeZoneId::tziUnknown, 300},
  };
  // Bias is minutes west of UTC, the negated tm_gmtoff in minutes: 3600 seconds east gives -60,
  // 19800 gives -330 and -18000 gives 300. A negative tm_isdst gives tziUnknown.
  for (const auto& c : cases) {
    std::tm local{};
    local.tm_gmtoff = c.gmtoff;
    local.tm_isdst = c.isdst;
    const TTimeZoneInformation info = TimeZoneOfLocalTime(&local);
    EXPECT_EQ(info.Id, c.id) << c.name;
    EXPECT_EQ(info.Bias, c.bias) << c.name;
    EXPECT_EQ(info.StandardBias, 0) << c.name;
    EXPECT_EQ(info.DaylightBias, 0) << c.name;
  }
  EXPECT_EQ(TimeZoneOfLocalTime(nullptr).Id, TTimeZoneId::tziInvalid);
}

TEST(TimeZone, SystemZoneFollowsTZ) {
  const struct {
    const char* tz;
    TTimeZoneId id;
    int32_t bias;
  } cases[] = {
      {"UTC0", TTimeZoneId::tziStandard, 0},
      {"XST-5:30", TTimeZoneId::tziStandard, -330},
      {"XST5", TTimeZoneId::tziStandard, 300},
      // Daylight time all year: four hours west.
      {"XST5XDT,J1/0,J365/25", TTimeZoneId::tziDaylight, 240},
  };
  // POSIX TZ offsets count hours west, so "XST-5:30" lies east and gives -330 while "XST5" gives
  // 300.
  for (const auto& c : cases) {
    TScopedTZ zone(c.tz);
    const TTimeZoneInformation info = SystemTimeZone();
    EXPECT_EQ(info.Id, c.id) << c.tz;
    EXPECT_EQ(info.Bias, c.bias) << c.tz;
  }
}

}  // namespace
}  // namespace quillet
