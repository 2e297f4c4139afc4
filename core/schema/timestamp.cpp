/*
 * Converts between UTC instants, calendar dates and ISO 8601 text, using its own day arithmetic
 * instead of the C library's time zone functions. The writers meet in timestamp_from_instant,
 * which formats the text and hands it to parse_timestamp, so a written Timestamp gets its instant
 * from its own text. Bad input from a document comes back as an empty optional or a reader error,
 * whereas a bad value from the program itself ends in fatal. The JSON functions at the end wrap
 * parse_timestamp for a reader.
 */
#include "core/schema/timestamp.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "core/schema/rules.h"

namespace launcher_core {

namespace {

constexpr std::int64_t seconds_per_day = 86400;

// Also right for zero and negative years, since the remainder of an exact multiple is 0 whatever
// the sign; year 0 is a leap year.
bool is_leap_year(std::int64_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

unsigned days_in_month(std::int64_t year, unsigned month) {
  static constexpr unsigned lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap_year(year) ? 29 : lengths[month - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
  // Years are counted from March here, so that a leap day falls at the very end of a year and
  // shifts no later month. January and February therefore belong to the year before.
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t year_of_era = year - era * 400;
  // With March as month 0, (153 * m + 2) / 5 gives the days before month m: 0 for March, 31 for
  // April, 306 for January.
  const std::int64_t day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const std::int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  // An era is 400 years or 146097 days, and 719468 moves day 0 to 1970-01-01. That date has era 4,
  // year of era 369 and day of year 306, so 584388 + 135080 - 719468 = 0.
  return era * 146097 + day_of_era - 719468;
}

struct CivilDate {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// The inverse of days_from_civil, with the same March-based years and the same constants; change
// both together.
CivilDate civil_from_days(std::int64_t days) {
  days += 719468;
  // Division truncates toward zero, so a negative count is lowered first to round down. This keeps
  // day_of_era within 0 to 146096.
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t day_of_era = days - era * 146097;
  // Takes out the leap days gathered so far before dividing by 365. For day_of_era 135080 this is
  // (135080 - 92 + 3 - 0) / 365 = 369.
  const std::int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const std::int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const std::int64_t shifted_month = (5 * day_of_year + 2) / 153;
  const auto day = static_cast<unsigned>(day_of_year - (153 * shifted_month + 2) / 5 + 1);
  const auto month = static_cast<unsigned>(shifted_month < 10 ? shifted_month + 3 : shifted_month - 9);
  return {year_of_era + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

const std::int64_t min_seconds = days_from_civil(-9999, 1, 1) * seconds_per_day;
const std::int64_t max_seconds = days_from_civil(9999, 12, 31) * seconds_per_day + seconds_per_day - 1;

[[noreturn]] void fatal(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

// Rounds down where plain division rounds toward zero. One second before 1970 is then day -1 with
// 86399 seconds of the day, not day 0 with a negative time.
std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0 && (a < 0) != (b < 0)) ? 1 : 0); }

}  // namespace

OffsetDateTime utc_date_time(UtcInstant instant) {
  if (instant.seconds < min_seconds || instant.seconds > max_seconds || instant.nanoseconds > 999'999'999)
    fatal("a UTC time lies in the years -9999 to 9999");
  const std::int64_t days = floor_div(instant.seconds, seconds_per_day);
  const std::int64_t of_day = instant.seconds - days * seconds_per_day;
  const CivilDate date = civil_from_days(days);
  OffsetDateTime out;
  out.year = static_cast<int>(date.year);
  out.month = date.month;
  out.day = date.day;
  out.hour = static_cast<unsigned>(of_day / 3600);
  out.minute = static_cast<unsigned>(of_day / 60 % 60);
  out.second = static_cast<unsigned>(of_day % 60);
  out.nanosecond = instant.nanoseconds;
  return out;
}

Timestamp timestamp_from_instant(UtcInstant instant) {
  const OffsetDateTime utc = utc_date_time(instant);
  char text[40];
  // The sign is written apart from the digits so that the year keeps four of them: -5 becomes
  // -0005, a form parse_timestamp takes.
  const unsigned year = static_cast<unsigned>(utc.year < 0 ? -utc.year : utc.year);
  const int written = std::snprintf(text, sizeof text, "%s%04u-%02u-%02uT%02u:%02u:%02u.%03uZ",
                                    utc.year < 0 ? "-" : "", year, utc.month, utc.day, utc.hour, utc.minute,
                                    utc.second, static_cast<unsigned>(utc.nanosecond / 1'000'000));
  if (written <= 0 || static_cast<std::size_t>(written) >= sizeof text) fatal("a UTC time formats");
  // Reading the text back drops the nanoseconds below a millisecond from the instant too, so that
  // text and instant agree.
  auto read = parse_timestamp(std::string_view(text, static_cast<std::size_t>(written)));
  if (!read) fatal("a written timestamp reads back");
  return std::move(*read);
}

Timestamp timestamp_from_time(const OffsetDateTime& time) {
  // The month is tested before days_in_month runs, because that function uses it as an array
  // index.
  if (time.month < 1 || time.month > 12 || time.day < 1 || time.day > days_in_month(time.year, time.month) ||
      time.hour > 23 || time.minute > 59 || time.second > 59 || time.nanosecond > 999'999'999)
    fatal("a date-time to write is a real date and time");
  const std::int64_t local = days_from_civil(time.year, time.month, time.day) * seconds_per_day +
                             time.hour * 3600 + time.minute * 60 + time.second;
  // Local time is UTC plus the offset, so the offset is subtracted: 01:00 at +3600 is 00:00 UTC.
  // The result may fall on another day or year, and utc_date_time checks its range.
  return timestamp_from_instant(UtcInstant{local - time.offset_seconds, time.nanosecond});
}

Timestamp timestamp_now() {
  using namespace std::chrono;
  const auto since_epoch = system_clock::now().time_since_epoch();
  // Rounding down rather than toward zero keeps the remainder from being negative when the clock
  // stands before 1970.
  const auto whole = floor<seconds>(since_epoch);
  const auto nanos = duration_cast<nanoseconds>(since_epoch - whole);
  return timestamp_from_instant(
      UtcInstant{static_cast<std::int64_t>(whole.count()), static_cast<std::uint32_t>(nanos.count())});
}

std::optional<Timestamp> parse_timestamp(std::string_view text) {
  std::size_t at = 0;
  const auto digits = [&](std::size_t count, unsigned& value) {
    // The position never passes the end of the text, so this subtraction cannot wrap.
    if (text.size() - at < count) return false;
    value = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const char c = text[at + i];
      if (c < '0' || c > '9') return false;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    at += count;
    return true;
  };
  const auto literal = [&](char c) {
    if (at >= text.size() || text[at] != c) return false;
    ++at;
    return true;
  };

  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    ++at;
  }
  unsigned year, month, day, hour, minute, second;
  if (!digits(4, year) || !literal('-') || !digits(2, month) || !literal('-') || !digits(2, day) ||
      !literal('T') || !digits(2, hour) || !literal(':') || !digits(2, minute) || !literal(':') ||
      !digits(2, second))
    return std::nullopt;
  std::uint32_t nanosecond = 0;
  if (at < text.size() && text[at] == '.') {
    ++at;
    std::size_t count = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      // Digits after the ninth are consumed but not added, which cuts the fraction and keeps the
      // value below one billion.
      if (count < 9) nanosecond = nanosecond * 10 + static_cast<std::uint32_t>(text[at] - '0');
      ++count;
      ++at;
    }
    if (count == 0) return std::nullopt;
    // Scales a short fraction to nanoseconds: ".5" is read as 5 and multiplied by ten eight times,
    // giving 500,000,000.
    for (std::size_t i = count; i < 9; ++i) nanosecond *= 10;
  }
  if (!literal('Z') || at != text.size()) return std::nullopt;

  const std::int64_t signed_year = negative ? -static_cast<std::int64_t>(year) : year;
  // As above, the month must pass before it can index the table of month lengths.
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(signed_year, month) || hour > 23 ||
      minute > 59 || second > 59)
    return std::nullopt;
  const std::int64_t seconds =
      days_from_civil(signed_year, month, day) * seconds_per_day + hour * 3600 + minute * 60 + second;
  return Timestamp{std::string(text), UtcInstant{seconds, nanosecond}};
}

std::string not_iso_time_message(std::string_view text) {
  return quoted_form(text) + " is not an ISO 8601 time in UTC";
}

json::ReadError not_iso_time_error(const json::Reader& reader, std::string_view text) {
  return reader.error(not_iso_time_message(text));
}

json::ReadResult<Timestamp> read_timestamp_value(json::Reader& reader) {
  auto text = reader.read_string_view("an ISO 8601 time in UTC");
  if (!text) return unexpected(text.error());
  auto timestamp = parse_timestamp(*text);
  if (!timestamp) return unexpected(not_iso_time_error(reader, *text));
  return std::move(*timestamp);
}

json::ReadResult<void> read_value(json::Reader& reader, Timestamp& out) {
  auto timestamp = read_timestamp_value(reader);
  if (!timestamp) return unexpected(timestamp.error());
  // Assigned on success alone, so a failed read leaves the caller's field as it was.
  out = std::move(*timestamp);
  return {};
}

}  // namespace launcher_core
