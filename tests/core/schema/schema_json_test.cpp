// The JSON readers of timestamps and platforms.
#include "core/json/reader.h"
#include "core/json/record.h"
#include "core/schema/platform.h"
#include "core/schema/timestamp.h"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace json = launcher_core::json;
using launcher_core::Platform;
using launcher_core::Timestamp;

namespace {

// Puts both kinds of value in one record, so the tests reach the timestamp and platform readers
// through the record layer as well as by direct calls.
struct Stamped {
  Timestamp at;
  std::vector<Platform> platforms;
};

// Neither field is marked optional, so a document must give both. Their order here is also the
// order of the array form: the time first, then the platform list.
json::ReadResult<void> read_value(json::Reader& reader, Stamped& out) {
  static constexpr json::Field<Stamped> fields[] = {
      json::field<&Stamped::at>("at"),
      json::field<&Stamped::platforms>("platforms"),
  };
  return json::read_record(reader, "Stamped", fields, out);
}

// The exact order and backquoting matter: the unknown-name test appends this list to its expected
// message and compares the whole string.
const std::string all_names =
    "`darwin-universal`, `darwin-arm64`, `darwin-x64`, `win32-x64`, `win32-arm64`, `linux-x64`, `linux-arm64`";

}  // namespace

TEST(TimestampJson, ReadsStringsAndKeepsTheirText) {
  auto reader = json::Reader::from_text("\"2026-11-07T19:19:56\\u002e5Z\"");
  const auto read = launcher_core::read_timestamp_value(reader);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->text, "2026-11-07T19:19:56.5Z");  // escapes decoded
  EXPECT_EQ(read->instant.nanoseconds, 500000000u);

  // Members come in the reverse of the declared order here, so the object form must match them by
  // name. The array form below has no names and goes by position.
  const auto record = json::read_document<Stamped>(R"({"platforms": [], "at": "2024-02-29T00:00:00Z"})");
  ASSERT_TRUE(record) << record.error();
  EXPECT_EQ(record->at.text, "2024-02-29T00:00:00Z");
  const auto array_form = json::read_document<Stamped>(R"(["2024-02-29T00:00:00Z", ["linux-x64"]])");
  ASSERT_TRUE(array_form) << array_form.error();
  EXPECT_EQ(array_form->platforms, std::vector<Platform>{Platform::LinuxX64});
}

TEST(TimestampJson, RefusesOtherValuesWithThePosition) {
  // The text has the right shape but names a day that 2026 lacks. The message holds only the
  // reason; the position is kept apart and joined on by text().
  const auto bad = json::read_document<Stamped>("{\"at\": \"2026-02-29T00:00:00Z\", \"platforms\": []}");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "\"2026-02-29T00:00:00Z\" is not an ISO 8601 time in UTC");
  EXPECT_TRUE(bad.error().position);
  EXPECT_NE(bad.error().text().find(" at line 1 column"), std::string::npos);

  // This number is 2026-11-07T19:19:56Z in epoch seconds, yet it fails on its type: a time must be
  // a JSON string.
  const auto number = json::read_document<Stamped>(R"({"at": 1794079196, "platforms": []})");
  ASSERT_FALSE(number);
  EXPECT_NE(number.error().message.find("invalid type"), std::string::npos) << number.error();

  // The raw literal holds a JSON escape, which decodes to a real newline. The message escapes it
  // again, so it shows as \n.
  const auto escaped = json::read_document<Stamped>(R"({"at": "soon\n", "platforms": []})");
  ASSERT_FALSE(escaped);
  EXPECT_EQ(escaped.error().message, "\"soon\\n\" is not an ISO 8601 time in UTC");
}

TEST(TimestampJson, AListStopsAtItsFirstBadTime) {
  auto good = json::Reader::from_text(R"(["2026-11-07T19:19:56Z"])");
  const auto one = json::read<std::vector<Timestamp>>(good);
  ASSERT_TRUE(one) << one.error();
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ((*one)[0].text, "2026-11-07T19:19:56Z");

  // One bad element fails the whole read, even after a good one; the result holds the error and no
  // partial list.
  auto bad = json::Reader::from_text(R"(["2026-11-07T19:19:56Z", "bad"])");
  const auto second = json::read<std::vector<Timestamp>>(bad);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message, "\"bad\" is not an ISO 8601 time in UTC");

  auto empty = json::Reader::from_text("[]");
  const auto none = json::read<std::vector<Timestamp>>(empty);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(PlatformJson, StringAndUnitObjectForms) {
  // A platform may be a plain string or an object whose single member has the value null. Order
  // and repeats are kept, so win32-x64 appears twice.
  auto reader = json::Reader::from_text(R"(["win32-x64", {"darwin-universal": null}, "win32-x64"])");
  const auto list = json::read<std::vector<Platform>>(reader);
  ASSERT_TRUE(list) << list.error();
  EXPECT_EQ(*list, (std::vector<Platform>{Platform::Win32X64, Platform::DarwinUniversal, Platform::Win32X64}));

  auto unlisted = json::Reader::from_text(R"("Win32-x64")");
  const auto wrong = launcher_core::read_platform(unlisted);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message, "unknown variant `Win32-x64`, expected one of " + all_names);

  // The object form is strict: a value other than null fails, and so does a second member, even
  // when both names are known.
  auto not_null = json::Reader::from_text(R"({"linux-x64": 1})");
  EXPECT_FALSE(launcher_core::read_platform(not_null));
  auto two = json::Reader::from_text(R"({"linux-x64": null, "linux-arm64": null})");
  EXPECT_FALSE(launcher_core::read_platform(two));
  auto object = json::Reader::from_text(R"({"linux-x64": null})");
  EXPECT_FALSE(json::read<std::vector<Platform>>(object));  // a list must be an array

  // The same forms are read from an already parsed Boost.JSON value, without a text reader. A
  // number matches neither form.
  EXPECT_EQ(*json::read_tree<Platform>(boost::json::parse(R"({"linux-arm64": null})")), Platform::LinuxArm64);
  EXPECT_EQ(*json::read_tree<Platform>(boost::json::parse(R"("darwin-x64")")), Platform::DarwinX64);
  EXPECT_FALSE(json::read_tree<Platform>(boost::json::parse("3")));
}
