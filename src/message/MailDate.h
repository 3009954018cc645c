#pragma once
// The date text of the "Date" header: English day and month names, the local time and its offset
// from UTC.

#include <string>

#include "net/IdException.h"
#include "platform/DateTime.h"
#include "platform/TimeZone.h"

namespace quillet {

// "Failed attempting to retrieve time zone information."
class EIdFailedToRetreiveTimeZoneInfo : public EIdException {
 public:
  EIdFailedToRetreiveTimeZoneInfo();
};

// The offset of local time from UTC as a signed fraction of a day, positive east of Greenwich,
// read anew on every call. The bias in force is the zone's Bias plus its standard or daylight
// bias, or Bias alone for a zone without daylight rules. Throws EIdFailedToRetreiveTimeZoneInfo
// when the query answers tziInvalid.
double LocalUtcOffset(const TTimeZoneQuery& zone = SystemTimeZone);

// "+hhmm" or "-hhmm" for an offset given as a fraction of a day; 0 gives "+0000".
std::string FormatUtcOffset(double offset);

// "Fri, 5 Mar 2004 14:03:09 +0100" for a local time t: milliseconds dropped, the offset the one
// in force now (not the one at t). Throws as LocalUtcOffset.
std::string FormatMailDate(TDateTime t, const TTimeZoneQuery& zone = SystemTimeZone);

}  // namespace quillet
