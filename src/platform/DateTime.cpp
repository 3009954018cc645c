#include "platform/DateTime.h"

#include <poll.h>

#include <algorithm>
#include <cmath>
#include <ctime>

#include "platform/Deadline.h"

namespace quillet {
namespace {

// Days from 0001-01-01 to the given date in the proleptic Gregorian calendar, plus one.
constexpr int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;  // days since 1970-01-01
}

void CivilFromDays(int64_t z, int& y, int& m, int& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(static_cast<int64_t>(yoe) + era * 400 + (m <= 2));
}

// Constant-initialised, so date-time values built by other files' static initialisers are right.
constexpr int64_t kEpochOffset = DaysFromCivil(1899, 12, 30);  // day 0 of TDateTime, in Unix days

}  // namespace

TDateTime EncodeDate(int year, int month, int day) {
  return static_cast<double>(DaysFromCivil(year, static_cast<unsigned>(month),
                                           static_cast<unsigned>(day)) -
                             kEpochOffset);
}

TDateTime EncodeTime(int hour, int minute, int second, int millisecond) {
  return (((hour * 60.0 + minute) * 60.0 + second) * 1000.0 + millisecond) / MSecsPerDay;
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second,
                         int millisecond) {
  return EncodeDate(year, month, day) + EncodeTime(hour, minute, second, millisecond);
}

TDateTimeParts DecodeDateTime(TDateTime value) {
  // Whole milliseconds since day 0; the time of day is counted forward from midnight.
  const int64_t ms = std::llround(value * MSecsPerDay);
  int64_t days = ms / 86400000;
  int64_t msOfDay = ms % 86400000;
  if (msOfDay < 0) {
    msOfDay += 86400000;
    --days;
  }
  TDateTimeParts p;
  CivilFromDays(days + kEpochOffset, p.Year, p.Month, p.Day);
  p.Hour = static_cast<int>(msOfDay / 3600000);
  p.Minute = static_cast<int>(msOfDay / 60000 % 60);
  p.Second = static_cast<int>(msOfDay / 1000 % 60);
  p.Millisecond = static_cast<int>(msOfDay % 1000);
  // 1899-12-30 was a Saturday (7).
  p.DayOfWeek = static_cast<int>(((days % 7) + 7 + 6) % 7) + 1;
  return p;
}

TDateTime AddSeconds(TDateTime t, double seconds) { return (t * SecsPerDay + seconds) / SecsPerDay; }

TDateTime LocalNow() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  std::tm tm{};
  localtime_r(&ts.tv_sec, &tm);
  return EncodeDateTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                        tm.tm_sec, static_cast<int>(ts.tv_nsec / 1000000));
}

TDateTime TSystemClock::Now() { return LocalNow(); }

TDateTime TSystemClock::MonotonicNow() {
  // The boot-time clock goes on while the machine sleeps, so an attempt due during a
  // suspend is due at once after it, not that much later.
  timespec ts{};
  clock_gettime(CLOCK_BOOTTIME, &ts);
  return 1.0 + (static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9) / SecsPerDay;
}

TClock& SystemClock() {
  static TSystemClock system;
  return system;
}

bool TSystemClock::Sleep(int milliseconds, const TStopToken& stop) {
  // The stop's descriptor turns readable once it is asked: a poll on it is the wait.
  const TDeadline deadline = TDeadline::In(std::max(milliseconds, 0));
  pollfd p{stop.WakeFd(), POLLIN, 0};
  for (;;) {
    if (stop.StopRequested()) return false;
    const int left = deadline.LeftMs();
    if (left <= 0) return true;
    ::poll(p.fd >= 0 ? &p : nullptr, p.fd >= 0 ? 1 : 0, left);
  }
}

}  // namespace quillet
