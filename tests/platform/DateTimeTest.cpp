#include "platform/DateTime.h"

#include <gtest/gtest.h>

#include <chrono>

namespace quillet {
namespace {

TEST(DateTime, KnownSerialNumbers) {
  EXPECT_EQ(EncodeDate(1899, 12, 30), 0.0);
  EXPECT_EQ(EncodeDate(1900, 1, 1), 2.0);
  EXPECT_EQ(EncodeDate(2000, 1, 1), 36526.0);
  EXPECT_EQ(EncodeDate(1899, 12, 29), -1.0);
  EXPECT_DOUBLE_EQ(EncodeTime(18, 0, 0, 0), 0.75);
}

TEST(DateTime, DecodeGivesPartsAndWeekday) {
  struct {
    int y, mo, d, h, mi, s, ms, dow;
  } cases[] = {
      {2026, 12, 14, 4, 35, 9, 0, 2},     // Monday
      {2024, 2, 29, 23, 59, 59, 999, 5},  // leap day, Thursday
      {1899, 12, 30, 0, 0, 0, 0, 7},      // day 0, Saturday
      {2038, 1, 19, 3, 14, 8, 250, 3},    // Tuesday
  };
  for (const auto& c : cases) {
    const TDateTimeParts p = DecodeDateTime(EncodeDateTime(c.y, c.mo, c.d, c.h, c.mi, c.s, c.ms));
    EXPECT_EQ(p.Year, c.y);
    EXPECT_EQ(p.Month, c.mo);
    EXPECT_EQ(p.Day, c.d);
    EXPECT_EQ(p.Hour, c.h);
    EXPECT_EQ(p.Minute, c.mi);
    EXPECT_EQ(p.Second, c.s);
    EXPECT_EQ(p.Millisecond, c.ms);
    EXPECT_EQ(p.DayOfWeek, c.dow) << c.y << "-" << c.mo << "-" << c.d;
  }
}

TEST(DateTime, AddSecondsCrossesMidnightAndStaysExact) {
  TDateTime t = EncodeDateTime(2026, 12, 31, 23, 59, 50, 0);
  for (int i = 0; i < 11; ++i) t = AddSeconds(t, 20);  // eleven retry steps
  const TDateTimeParts p = DecodeDateTime(t);
  EXPECT_EQ(p.Year, 2027);
  EXPECT_EQ(p.Month, 1);
  EXPECT_EQ(p.Day, 1);
  EXPECT_EQ(p.Minute, 3);
  EXPECT_EQ(p.Second, 30);
  EXPECT_EQ(p.Millisecond, 0);
}

TEST(DateTime, SystemClockIsNearTheSystemTime) {
  TSystemClock clock;
  const TDateTime now = clock.Now();
  EXPECT_GT(now, EncodeDate(2020, 1, 1));
  EXPECT_LT(now, EncodeDate(2100, 1, 1));
}

// The monotonic side counts as a set time stamp, never goes back, and keeps pace with a sleep.
TEST(DateTime, SystemClockMonotonicSideMovesOnlyForward) {
  TSystemClock clock;
  const TDateTime before = clock.MonotonicNow();
  EXPECT_GT(before, 1.0);
  clock.Sleep(20);
  const TDateTime after = clock.MonotonicNow();
  EXPECT_GE((after - before) * SecsPerDay, 0.020);
}

// A wait that the stop ends: one asked before it returns at once, one asked during it wakes it
// long before its minute is up.
TEST(DateTime, SystemClockSleepEndsWhenTheStopIsAsked) {
  TSystemClock clock;
  const TStopSource asked;
  asked.RequestStop();
  const TStopSource during = TStopSource::After(50);
  for (const TStopSource* stop : {&asked, &during}) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(clock.Sleep(60'000, stop->Token()));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  }
  EXPECT_TRUE(clock.Sleep(1, TStopToken()));
}

}  // namespace
}  // namespace quillet
