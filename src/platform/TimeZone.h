#pragma once
// The local time zone as the operating system reports it: the bias from UTC and which of the
// zone's biases is in force now.

#include <cstdint>
#include <ctime>
#include <functional>

namespace quillet {

// Which bias is in force; tziUnknown when the zone has no daylight rules, tziInvalid when the
// system cannot tell.
enum class TTimeZoneId { tziUnknown, tziStandard, tziDaylight, tziInvalid };

// Biases in minutes, UTC = local time + bias (so zones east of Greenwich have negative ones).
struct TTimeZoneInformation {
  TTimeZoneId Id = TTimeZoneId::tziInvalid;
  int32_t Bias = 0;
  int32_t StandardBias = 0;  // added to Bias in standard time
  int32_t DaylightBias = 0;  // added to Bias in daylight time
};

// Where the time zone comes from: SystemTimeZone in a real run, a fixed answer in tests.
using TTimeZoneQuery = std::function<TTimeZoneInformation()>;

// What a broken-down local time says about the zone: tm_gmtoff is the whole offset in force,
// daylight saving included, so it goes into Bias and the other two biases stay 0; tm_isdst
// tells standard (0), daylight (> 0) or unknown (< 0). A null time is tziInvalid.
TTimeZoneInformation TimeZoneOfLocalTime(const std::tm* local);

// The zone in force now (localtime_r of the current time; TZ is read anew on every call).
TTimeZoneInformation SystemTimeZone();

}  // namespace quillet
