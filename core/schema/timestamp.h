#pragma once
// Timestamp: a UTC instant that keeps the exact text it was read from (or
// written as), so that a document read and written again keeps its bytes.
// Comparisons look at the instant only.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/reader.h"

namespace launcher_core {

// A UTC instant: whole seconds since 1970-01-01T00:00:00Z (negative before)
// and the nanoseconds within that second. Covers the years -9999 to 9999.
struct UtcInstant {
  std::int64_t seconds = 0;
  std::uint32_t nanoseconds = 0;  // 0 to 999,999,999

  friend auto operator<=>(const UtcInstant&, const UtcInstant&) = default;
};

// A date and time of day in the proleptic Gregorian calendar, at an offset
// from UTC (local time = UTC + offset).
struct OffsetDateTime {
  int year = 1970;                 // -9999 to 9999 once converted to UTC
  unsigned month = 1;              // 1 to 12
  unsigned day = 1;                // 1 to the length of the month
  unsigned hour = 0;               // 0 to 23
  unsigned minute = 0;             // 0 to 59
  unsigned second = 0;             // 0 to 59
  std::uint32_t nanosecond = 0;    // 0 to 999,999,999
  std::int32_t offset_seconds = 0; // east of UTC is positive
};

struct Timestamp {
  std::string text;    // exactly as read, or as written by timestamp_from_time
  UtcInstant instant;

  friend bool operator==(const Timestamp& a, const Timestamp& b) { return a.instant == b.instant; }
  friend std::strong_ordering operator<=>(const Timestamp& a, const Timestamp& b) {
    return a.instant <=> b.instant;
  }
};

// Writes the instant as "YYYY-MM-DDTHH:MM:SS.mmmZ" (the milliseconds cut, not
// rounded; a negative year as "-YYYY") and reads it back. The given time must
// be a real date and time whose UTC form lies in the years -9999 to 9999;
// anything else stops the program.
Timestamp timestamp_from_time(const OffsetDateTime& time);
Timestamp timestamp_from_instant(UtcInstant instant);

// The current system time, with the clock's full precision cut to
// milliseconds by the writer.
Timestamp timestamp_now();

// Reads "[+|-]YYYY-MM-DDTHH:MM:SS[.fraction]Z" and nothing else: an existing
// date, hour 00-23, minute and second 00-59, a fraction of one or more digits
// of which the first nine count. None when the text is not in that form.
std::optional<Timestamp> parse_timestamp(std::string_view text);

// The sentence for a JSON value that is not a timestamp:
// "{text in quoted form} is not an ISO 8601 time in UTC".
std::string not_iso_time_message(std::string_view text);

// That sentence as the reader's error at the value just read, so that a text
// reader follows it with the position.
json::ReadError not_iso_time_error(const json::Reader& reader, std::string_view text);

// The next value (a member value or an array element) as a Timestamp: a JSON
// string (escapes decoded) that parse_timestamp accepts. Another JSON value
// is the reader's wrong-type error; a string that is no timestamp is
// not_iso_time_error.
json::ReadResult<Timestamp> read_timestamp_value(json::Reader& reader);

// A Timestamp field of a record table (core/json/record.h), in either form.
json::ReadResult<void> read_value(json::Reader& reader, Timestamp& out);

// The UTC calendar date and time of an instant (offset 0). The instant must
// lie in the years -9999 to 9999.
OffsetDateTime utc_date_time(UtcInstant instant);

}  // namespace launcher_core
