/*
 * Checks the mail date text and its UTC offset. FormatMailDate writes the day name, the day
 * without a leading zero, the month name, the year, hh:mm:ss and an offset read from a time zone
 * query. FormatUtcOffset turns a fraction of a day into a signed hhmm text, and LocalUtcOffset
 * works out that fraction from the zone's bias fields. Zone builds queries that return fixed
 * information.
 */
#include "message/MailDate.h"

#include <gtest/gtest.h>

#include <functional>

namespace quillet {
namespace {

// Captures by value, so the query returns the same information on every call.
TTimeZoneQuery Zone(TTimeZoneId id, int32_t bias, int32_t standardBias = 0, int32_t daylightBias = 0) {
  return [=] { return TTimeZoneInformation{id, bias, standardBias, daylightBias}; };
}

// The offset is the negated bias in minutes: -60 gives +0100.
const TTimeZoneQuery kOneHourEast = Zone(TTimeZoneId::tziStandard, -60);

TEST(MailDate, WorkedExamples) {
  EXPECT_EQ(FormatMailDate(EncodeDateTime(2004, 3, 5, 14, 3, 9, 0), kOneHourEast),
            "Fri, 5 Mar 2004 14:03:09 +0100");
  EXPECT_EQ(FormatMailDate(EncodeDateTime(2010, 1, 1, 0, 0, 0, 0), kOneHourEast),
            "Fri, 1 Jan 2010 00:00:00 +0100");
}

// Covers every day and month name, day numbers without a leading zero, zero-padded time fields,
// and milliseconds dropped rather than rounded.
TEST(MailDate, NamesDigitsAndMilliseconds) {
  const struct {
    TDateTime t;
    const char* text;
  } cases[] = {
      // Milliseconds are dropped, never rounded up into the next second.
      {EncodeDateTime(2026, 12, 13, 6, 55, 1, 999), "Sun, 13 Dec 2026 06:55:01 +0100"},
      {EncodeDateTime(2024, 2, 29, 23, 59, 59, 500), "Thu, 29 Feb 2024 23:59:59 +0100"},
      {EncodeDateTime(2025, 6, 9, 9, 5, 0, 0), "Mon, 9 Jun 2025 09:05:00 +0100"},
      {EncodeDateTime(2025, 7, 1, 12, 0, 0, 0), "Tue, 1 Jul 2025 12:00:00 +0100"},
      {EncodeDateTime(2025, 10, 15, 0, 0, 0, 0), "Wed, 15 Oct 2025 00:00:00 +0100"},
      {EncodeDateTime(2025, 11, 20, 18, 30, 0, 0), "Thu, 20 Nov 2025 18:30:00 +0100"},
      {EncodeDateTime(2025, 4, 5, 7, 7, 7, 0), "Sat, 5 Apr 2025 07:07:07 +0100"},
      {EncodeDateTime(2025, 8, 31, 23, 0, 0, 0), "Sun, 31 Aug 2025 23:00:00 +0100"},
      {EncodeDateTime(2025, 9, 1, 0, 0, 0, 0), "Mon, 1 Sep 2025 00:00:00 +0100"},
      {EncodeDateTime(2025, 5, 2, 0, 0, 0, 0), "Fri, 2 May 2025 00:00:00 +0100"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatMailDate(c.t, kOneHourEast), c.text);
}

// Offsets are fractions of a day: EncodeTime(5, 30) gives +0530, and a negative value gives a
// minus sign.
TEST(MailDate, UtcOffsetTexts) {
  const struct {
    double offset;
    const char* text;
  } cases[] = {
      {0.0, "+0000"},
      {EncodeTime(5, 30, 0, 0), "+0530"},
      {-EncodeTime(5, 0, 0, 0), "-0500"},
      {EncodeTime(14, 0, 0, 0), "+1400"},
      {-EncodeTime(9, 30, 0, 0), "-0930"},
      {EncodeTime(5, 45, 0, 0), "+0545"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatUtcOffset(c.offset), c.text) << c.text;
}

// In standard time the offset is -(bias + standardBias): -60 and -30 give +0130. In daylight time
// it is -(bias + daylightBias): 300 and -60 give -0400. With tziUnknown, only the bias counts.
TEST(MailDate, BiasRulesOfTheZone) {
  const struct {
    const char* name;
    TTimeZoneQuery zone;
    const char* text;
  } cases[] = {
      {"UTC", Zone(TTimeZoneId::tziStandard, 0), "+0000"},
      {"five and a half east", Zone(TTimeZoneId::tziStandard, -330), "+0530"},
      {"five west", Zone(TTimeZoneId::tziStandard, 300), "-0500"},
      {"standard bias added in standard time", Zone(TTimeZoneId::tziStandard, -60, -30, -60), "+0130"},
      {"daylight bias added in daylight time", Zone(TTimeZoneId::tziDaylight, 300, 0, -60), "-0400"},
      {"no daylight rules: bias alone", Zone(TTimeZoneId::tziUnknown, 300, 15, -60), "-0500"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatUtcOffset(LocalUtcOffset(c.zone)), c.text) << c.name;
}

// The query is called on each format, so changing the bias to -120 changes the next text to +0200.
TEST(MailDate, OffsetIsReadOnEveryCall) {
  int32_t bias = -60;
  const TTimeZoneQuery zone = [&] { return TTimeZoneInformation{TTimeZoneId::tziStandard, bias, 0, 0}; };
  const TDateTime t = EncodeDateTime(2010, 1, 1, 0, 0, 0, 0);
  EXPECT_EQ(FormatMailDate(t, zone), "Fri, 1 Jan 2010 00:00:00 +0100");
  bias = -120;
  EXPECT_EQ(FormatMailDate(t, zone), "Fri, 1 Jan 2010 00:00:00 +0200");
}

// tziInvalid makes both LocalUtcOffset and FormatMailDate throw.
TEST(MailDate, FailingZoneQuery) {
  const TTimeZoneQuery invalid = Zone(TTimeZoneId::tziInvalid, -60);
  for (const auto& call : {std::function<void()>([&] { LocalUtcOffset(invalid); }),
                           std::function<void()>([&] { FormatMailDate(1.0, invalid); })}) {
    try {
      call();
      ADD_FAILURE() << "no exception";
    } catch (const EIdFailedToRetreiveTimeZoneInfo& e) {
      EXPECT_STREQ(e.what(), "Failed attempting to retrieve time zone information.");
    }
  }
}

}  // namespace
}  // namespace quillet
