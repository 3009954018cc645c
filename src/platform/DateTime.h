#pragma once
// Date-time values: local time as days since 1899-12-30, the fraction being the time of day.

#include <cstdint>

#include "platform/StopToken.h"

namespace quillet {

using TDateTime = double;

constexpr double SecsPerDay = 86400.0;
constexpr double MSecsPerDay = 86400000.0;

struct TDateTimeParts {
  int Year = 1899;
  int Month = 12;
  int Day = 30;
  int Hour = 0;
  int Minute = 0;
  int Second = 0;
  int Millisecond = 0;
  int DayOfWeek = 7;  // 1 = Sunday ... 7 = Saturday
};

TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int minute, int second, int millisecond);
TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second,
                         int millisecond);
// Rounds to the nearest millisecond, so a value built from whole seconds decodes to them.
TDateTimeParts DecodeDateTime(TDateTime value);

// t + n seconds, computed as (t * 86400 + n) / 86400.
TDateTime AddSeconds(TDateTime t, double seconds);

// The current local date and time, to the millisecond.
TDateTime LocalNow();

// Where time comes from: the system in a real run, a fake in tests.
class TClock {
 public:
  virtual ~TClock() = default;
  // The local wall-clock date and time: for what people read (log stamps, dates).
  virtual TDateTime Now() = 0;
  // A time in days on a scale that only moves forward, at the pace of real time, whatever
  // happens to the wall clock (a summer-time change, a clock step): for due times. Always
  // above 0, so it counts as a set time stamp; comparable only with values of the same clock.
  virtual TDateTime MonotonicNow() = 0;
  // Waits milliseconds, or less when stop is asked first: false then, true after the whole
  // wait. A stop asked before the call ends it at once.
  virtual bool Sleep(int milliseconds, const TStopToken& stop = {}) = 0;
};

class TSystemClock final : public TClock {
 public:
  TDateTime Now() override;
  // The time since boot, suspended time included, plus one day.
  TDateTime MonotonicNow() override;
  bool Sleep(int milliseconds, const TStopToken& stop = {}) override;
};

// One system clock for everybody who was given no clock of their own.
TClock& SystemClock();

}  // namespace quillet
