/*
 * Builds the Date header text from a local time and the zone bias that a TTimeZoneQuery reports.
 * LocalUtcOffset turns the bias into a signed fraction of a day, FormatUtcOffset renders it, and
 * FormatMailDate joins it to the fixed English names.
 */
#include "message/MailDate.h"

#include <cmath>
#include <cstdlib>

#include "platform/Format.h"

namespace quillet {

namespace {

// Fixed English names (RFC 5322 section 3.3), whatever the user's locale.
constexpr const char* kDayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

EIdFailedToRetreiveTimeZoneInfo::EIdFailedToRetreiveTimeZoneInfo()
    : EIdException("Failed attempting to retrieve time zone information.") {}

double LocalUtcOffset(const TTimeZoneQuery& zone) {
  const TTimeZoneInformation info = zone();
  int32_t bias = info.Bias;
  switch (info.Id) {
    case TTimeZoneId::tziStandard: bias += info.StandardBias; break;
    case TTimeZoneId::tziDaylight: bias += info.DaylightBias; break;
    case TTimeZoneId::tziUnknown: break;
    default: throw EIdFailedToRetreiveTimeZoneInfo();
  }
  // The bias is in minutes and positive west of UTC: a bias of -60 gives b = 60, a positive offset
  // of one hour, and "+0100".
  const int32_t b = std::abs(bias);
  const double offset = EncodeTime(b / 60, b % 60, 0, 0);
  return bias > 0 ? -offset : offset;
}

std::string FormatUtcOffset(double offset) {
  const TDateTimeParts p = DecodeDateTime(std::fabs(offset));
  return Format("%c%02d%02d", offset >= 0 ? '+' : '-', p.Hour, p.Minute);
}

std::string FormatMailDate(TDateTime t, const TTimeZoneQuery& zone) {
  const TDateTimeParts p = DecodeDateTime(t);
  // Both tables start at index 0, so DayOfWeek 1 selects "Sun" and Month 1 selects "Jan".
  return Format("%s, %d %s %d %02d:%02d:%02d %s", kDayNames[p.DayOfWeek - 1], p.Day,
                kMonthNames[p.Month - 1], p.Year, p.Hour, p.Minute, p.Second,
                FormatUtcOffset(LocalUtcOffset(zone)));
}

}  // namespace quillet
