/*
 * Checks the path from ISO 8601 text to a UTC instant and back. Parsing keeps the given text
 * beside the instant, while writing makes new text with exactly three fraction digits and cuts the
 * instant to match it. Many checks therefore write a time, parse the result and compare, relying
 * on equality that looks at the instant alone. An instant is whole seconds from 1970 plus
 * nanoseconds counted forward, also before 1970. The calendar runs from year -9999 to 9999, and
 * writing outside it ends the process.
 */
#include "core/schema/timestamp.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using launcher_core::OffsetDateTime;
using launcher_core::parse_timestamp;
using launcher_core::Timestamp;
using launcher_core::timestamp_from_instant;
using launcher_core::timestamp_from_time;
using launcher_core::UtcInstant;

namespace {

// The offset is the local time's lead over UTC in seconds, so the writer subtracts it: 21:19:56
// with 7200 is 19:19:56 UTC.
OffsetDateTime date_time(int year, unsigned month, unsigned day, unsigned hour, unsigned minute, unsigned second,
                         std::uint32_t nanosecond = 0, std::int32_t offset = 0) {
  OffsetDateTime time;
  time.year = year;
  time.month = month;
  time.day = day;
  time.hour = hour;
  time.minute = minute;
  time.second = second;
  time.nanosecond = nanosecond;
  time.offset_seconds = offset;
  return time;
}

}  // namespace

TEST(ParseTimestamp, AcceptsTheIsoFormsAndKeepsTheText) {
  struct Case {
    std::string text;
    std::int64_t seconds;
    std::uint32_t nanoseconds;
  };
  // Fraction digits past the ninth are dropped, not rounded. Just before 1970 the seconds are -1
  // and the nanoseconds 999999999, since the fraction is added to the lower second. Year 0 exists:
  // the start of year -1 lies 31536000 seconds, or 365 days, before it.
  const std::vector<Case> cases = {
      {"1970-01-01T00:00:00Z", 0, 0},
      {"2026-11-07T19:19:56Z", 1794079196, 0},
      {"2026-11-07T19:19:56.7Z", 1794079196, 700000000},
      {"2026-11-07T19:19:56.789Z", 1794079196, 789000000},
      {"2026-11-07T19:19:56.1234567891234Z", 1794079196, 123456789},
      {"+2026-11-07T19:19:56Z", 1794079196, 0},
      {"2024-02-29T00:00:00Z", 1709164800, 0},
      {"2000-02-29T12:00:00Z", 951825600, 0},
      {"1969-12-31T23:59:59.999999999Z", -1, 999999999},
      {"0000-01-01T00:00:00Z", -62167219200, 0},
      {"-0001-01-01T00:00:00Z", -62198755200, 0},
      {"-9999-01-01T00:00:00Z", -377705116800, 0},
      {"9999-12-31T23:59:59.999999999Z", 253402300799, 999999999},
  };
  for (const auto& c : cases) {
    const auto read = parse_timestamp(c.text);
    ASSERT_TRUE(read) << c.text;
    EXPECT_EQ(read->text, c.text);
    EXPECT_EQ(read->instant.seconds, c.seconds) << c.text;
    EXPECT_EQ(read->instant.nanoseconds, c.nanoseconds) << c.text;
  }
  // Turning the instant back into a date must give year -1 as well, with no skip over year 0.
  EXPECT_EQ(launcher_core::utc_date_time(parse_timestamp("-0001-01-01T00:00:00Z")->instant).year, -1);
}

TEST(ParseTimestamp, RefusesEveryOtherForm) {
  // Z is the one accepted zone mark, so +00:00 fails though it means the same. Second 60 and hour
  // 24 are refused rather than carried into the next day. The last entry begins with a full-width
  // digit, which is not an ASCII one.
  const std::vector<std::string> refused = {
      "",
      "2026-11-07T19:19:56.Z",       // a dot needs a digit
      "2026-11-07t19:19:56Z",
      "2026-11-07T19:19:56z",
      "2026-11-07 19:19:56Z",
      "2026-11-07T19:19:56+00:00",
      "2026-11-07T19:19:56",
      "2026-11-07T19:19Z",
      "2026-11-07T23:59:60Z",
      "2026-11-07T24:00:00Z",
      "2026-11-07T19:60:00Z",
      "2026-02-29T00:00:00Z",        // not a leap year
      "1900-02-29T00:00:00Z",        // centuries are not, unless by 400
      "2026-04-31T00:00:00Z",
      "2026-13-01T00:00:00Z",
      "2026-00-01T00:00:00Z",
      "2026-01-00T00:00:00Z",
      "2026-11-07T19:19:56Z ",
      " 2026-11-07T19:19:56Z",
      "2026-11-07T19:19:56,5Z",
      "12026-11-07T19:19:56Z",
      "226-11-07T19:19:56Z",
      "2026-1-07T19:19:56Z",
      "--2026-11-07T19:19:56Z",
      "2026-11-07T19:19:56.5ZZ",
      "２026-11-07T19:19:56Z",
  };
  for (const auto& text : refused) EXPECT_FALSE(parse_timestamp(text)) << text;
}

TEST(TimestampWriter, WritesThreeCutFractionDigitsAndReadsBack) {
  // Rounding would give .790 here. The instant loses the same digits as the text, so parsing the
  // text gives back an equal timestamp.
  const Timestamp cut = timestamp_from_time(date_time(2026, 11, 7, 19, 19, 56, 789900000));
  EXPECT_EQ(cut.text, "2026-11-07T19:19:56.789Z");
  EXPECT_EQ(cut.instant.nanoseconds, 789000000u);

  // Three fraction digits are written even when they are zero. The comparison still holds against
  // text without a fraction, as only instants count.
  const Timestamp shifted = timestamp_from_time(date_time(2026, 11, 7, 21, 19, 56, 0, 2 * 3600));
  EXPECT_EQ(shifted.text, "2026-11-07T19:19:56.000Z");
  EXPECT_EQ(shifted, *parse_timestamp("2026-11-07T19:19:56Z"));

  // An offset that moves the date back over a year's end.
  EXPECT_EQ(timestamp_from_time(date_time(2027, 1, 1, 0, 30, 0, 0, 3600)).text, "2026-12-31T23:30:00.000Z");
  // A negative offset moves the time forward: 23:00 plus one hour passes the end of the leap day
  // into March.
  EXPECT_EQ(timestamp_from_time(date_time(2024, 2, 29, 23, 0, 0, 0, -3600)).text, "2024-03-01T00:00:00.000Z");

  // These are the two ends of the range. At the upper end, rounding .999999999 up would carry into
  // year 10000, so cutting also keeps the result within the calendar.
  EXPECT_EQ(timestamp_from_instant(UtcInstant{-377705116800, 999999999}).text, "-9999-01-01T00:00:00.999Z");
  EXPECT_EQ(timestamp_from_instant(UtcInstant{253402300799, 999999999}).text, "9999-12-31T23:59:59.999Z");
  // Half a second forward from -1 is 23:59:59.500, not 23:59:58.500.
  EXPECT_EQ(timestamp_from_instant(UtcInstant{-1, 500000000}).text, "1969-12-31T23:59:59.500Z");
  EXPECT_EQ(timestamp_from_instant(UtcInstant{-62198755200, 0}).text, "-0001-01-01T00:00:00.000Z");
}

TEST(TimestampWriter, RoundTripsEveryDayOfALeapYearAndItsNeighbours) {
  // Walks a day at a time over 1999-03-01 .. 2001-03-01: month ends, 2000-02-29.
  std::int64_t seconds = parse_timestamp("1999-03-01T12:00:00Z")->instant.seconds;
  const std::int64_t end = parse_timestamp("2001-03-01T12:00:00Z")->instant.seconds;
  int leap_days = 0;
  // The end is included, giving 732 noons. UTC days here have 86400 seconds each, so every step
  // lands on the next date.
  for (; seconds <= end; seconds += 86400) {
    const Timestamp written = timestamp_from_instant(UtcInstant{seconds, 0});
    EXPECT_EQ(written.instant.seconds, seconds) << written.text;
    // Characters 4 to 9 hold the month and day only because these years have four digits and no
    // sign.
    if (written.text.compare(4, 6, "-02-29") == 0) ++leap_days;
  }
  EXPECT_EQ(leap_days, 1);
}

TEST(TimestampWriterDeath, StopsOutsideTheCalendarRange) {
  // Adding the hour gives the first moment of year 10000, one second past the last whole second
  // allowed. The next case is a date that does not exist. Both stop the process instead of
  // returning an error; the empty pattern accepts whatever is printed.
  EXPECT_DEATH(timestamp_from_time(date_time(9999, 12, 31, 23, 0, 0, 0, -3600)), "");
  EXPECT_DEATH(timestamp_from_time(date_time(2026, 2, 29, 0, 0, 0)), "");
}

TEST(Timestamp, ComparesInstantsOnly) {
  const auto plain = *parse_timestamp("2026-11-07T19:19:56Z");
  const auto with_fraction = *parse_timestamp("2026-11-07T19:19:56.000Z");
  EXPECT_EQ(plain, with_fraction);
  EXPECT_NE(plain.text, with_fraction.text);
  // Fractions compare by value, not by digit count: 1 nanosecond against 10000000.
  EXPECT_LT(*parse_timestamp("2026-11-07T19:19:56.000000001Z"), *parse_timestamp("2026-11-07T19:19:56.01Z"));
  EXPECT_LT(*parse_timestamp("-0001-12-31T23:59:59Z"), *parse_timestamp("0000-01-01T00:00:00Z"));
  EXPECT_GT(*parse_timestamp("2026-11-08T00:00:00Z"), plain);
}

TEST(Timestamp, NowIsWrittenWithMillisecondsAndReadsBack) {
  const Timestamp now = launcher_core::timestamp_now();
  // Ten characters of date, the T, twelve of time with milliseconds and the Z make 24. The instant
  // must hold whole milliseconds too, or the text would not read back as equal.
  EXPECT_EQ(now.text.size(), 24u);
  EXPECT_EQ(now.instant.nanoseconds % 1000000, 0u);
  EXPECT_EQ(*parse_timestamp(now.text), now);
  // This relies on the machine's clock being set later than the start of 2024.
  EXPECT_GT(now, *parse_timestamp("2024-01-01T00:00:00Z"));
}

TEST(Timestamp, NotIsoTimeMessageQuotesTheText) {
  EXPECT_EQ(launcher_core::not_iso_time_message("yesterday"), "\"yesterday\" is not an ISO 8601 time in UTC");
  // The quote and the newline are escaped as in a JSON string, so the message stays on one line.
  EXPECT_EQ(launcher_core::not_iso_time_message("a\"b\n"), "\"a\\\"b\\n\" is not an ISO 8601 time in UTC");
}
