#include "platform/TimeZone.h"

namespace quillet {

TTimeZoneInformation TimeZoneOfLocalTime(const std::tm* local) {
  TTimeZoneInformation info;
  if (!local) return info;
  info.Bias = static_cast<int32_t>(-local->tm_gmtoff / 60);
  if (local->tm_isdst > 0)
    info.Id = TTimeZoneId::tziDaylight;
  else if (local->tm_isdst == 0)
    info.Id = TTimeZoneId::tziStandard;
  else
    info.Id = TTimeZoneId::tziUnknown;
  return info;
}

TTimeZoneInformation SystemTimeZone() {
  const std::time_t now = std::time(nullptr);
  if (now == static_cast<std::time_t>(-1)) return {};
  // localtime_r need not read TZ again by itself; tzset makes a changed zone count at once.
  tzset();
  std::tm local{};
  return TimeZoneOfLocalTime(localtime_r(&now, &local));
}

}  // namespace quillet
