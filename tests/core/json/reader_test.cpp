// The strict record reader, through small records declared the way every
// record of the launcher is declared.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <boost/json/parse.hpp>

#include "core/json/record.h"

namespace sample {

using launcher_core::json::ReadResult;
using launcher_core::json::Reader;
namespace json = launcher_core::json;

// The enumerators' order must match the names array in read_value, because the index found there
// is cast straight to a Shade.
enum class Shade : std::uint8_t { Red, Green };

// read_variant accepts the bare name or a map with that one key and a null value, so "green" and
// {"green": null} both give index 1. On an error out is left untouched.
ReadResult<void> read_value(Reader& reader, Shade& out) {
  static constexpr std::string_view names[] = {"red", "green"};
  auto index = json::read_variant(reader, names);
  if (!index) return launcher_core::unexpected(index.error());
  out = static_cast<Shade>(*index);
  return {};
}

struct Part {
  std::string name;
  std::uint64_t size = 0;
  bool flag = false;
};

// The table serves both forms: object keys are looked up by name, and array elements are matched
// by position. Reordering the rows therefore changes which arrays are accepted. The optional flag
// may be absent and then keeps its default, but an explicit null is an error because the member is
// a plain bool.
ReadResult<void> read_value(Reader& reader, Part& out) {
  static constexpr json::Field<Part> fields[] = {
      json::field<&Part::name>("name"),
      json::field<&Part::size>("size"),
      json::field<&Part::flag>("flag", json::Presence::Optional),
  };
  return json::read_record(reader, "Part", fields, out);
}

// The std::optional members are empty when the key is missing or null.
struct Box {
  std::uint32_t schema = 0;
  std::optional<std::string> note;
  Shade shade = Shade::Red;
  std::vector<Part> parts;
  std::optional<Part> spare;
};

// Since note sits in the middle, an array has to hold null in its place to leave it out, while
// spare at the end can simply be dropped. The name "Box" appears in messages such as "expected
// struct Box".
ReadResult<void> read_value(Reader& reader, Box& out) {
  static constexpr json::Field<Box> fields[] = {
      json::field<&Box::schema>("schema"),
      json::field<&Box::note>("note", json::Presence::Optional),
      json::field<&Box::shade>("shade"),
      json::field<&Box::parts>("parts"),
      json::field<&Box::spare>("spare", json::Presence::Optional),
  };
  return json::read_record(reader, "Box", fields, out);
}

}  // namespace sample

namespace {

using launcher_core::json::Position;
using launcher_core::json::read_document;
using launcher_core::json::read_tree;
using sample::Box;
using sample::Part;

// An unexpected success fails here and returns an empty string, so the caller's comparison fails
// too instead of reading an error that does not exist.
std::string box_error(const std::string& text) {
  auto box = read_document<Box>(text);
  EXPECT_FALSE(box.has_value()) << text;
  return box.has_value() ? std::string() : box.error().text();
}

TEST(JsonRecord, ReadsObjectAndArrayFormsAlike) {
  // Keys may come in any order and match by exact case: "Schema":7 is skipped as unknown, so
  // schema ends up as 1. The nested value under "extra" is skipped whole, and parts mixes object
  // and array elements.
  auto object = read_document<Box>(
      R"({"shade":"green","Schema":7,"schema":1,"extra":{"deep":[1,{"x":null}]},)"
      R"("parts":[{"size":3,"name":"a"},["b",4,true],["c",5]],"note":null})");
  ASSERT_TRUE(object.has_value()) << object.error();
  // This array stops after parts, which is allowed because spare is optional.
  auto array = read_document<Box>(R"( [1, null, {"green": null}, [["a",3],["b",4,true],["c",5]]] )");
  ASSERT_TRUE(array.has_value()) << array.error();
  for (const Box* box : {&*object, &*array}) {
    EXPECT_EQ(box->schema, 1u);
    EXPECT_FALSE(box->note.has_value());
    EXPECT_EQ(box->shade, sample::Shade::Green);
    ASSERT_EQ(box->parts.size(), 3u);
    EXPECT_EQ(box->parts[0].name, "a");
    EXPECT_EQ(box->parts[0].size, 3u);
    // The first and third parts leave flag out, one as an object and one as an array, and both
    // keep the default false.
    EXPECT_FALSE(box->parts[0].flag);
    EXPECT_TRUE(box->parts[1].flag);
    EXPECT_FALSE(box->parts[2].flag);
    EXPECT_FALSE(box->spare.has_value());
  }
}

// Columns count from 1 and mostly name the last character read. A wrong scalar is reported at its
// end, as with "1" at column 13; a duplicate at the closing quote of the second key; a missing
// field at the closing brace of its own record. Where a map stands for a sequence, the column is
// that of its opening brace. Input that ends early is reported one past the last character.
TEST(JsonRecord, ErrorsNameTheRecordAndWhereReadingStopped) {
  struct Case {
    std::string text;
    std::string error;
  };
  // An integer out of range is an "invalid value", as with 4294967296, which is 2^32 and one too
  // many for u32. A number written with a fraction or exponent is an "invalid type" even when it
  // is whole, and the message keeps its spelling, so 1e0 is not shown as 1.0.
  const Case cases[] = {
      // object form
      {"{\n  \"schema\": 1,\n  \"schema\": 2}", "duplicate field `schema` at line 3 column 10"},
      {R"({"note":null,"note":"x"})", "duplicate field `note` at line 1 column 19"},
      {R"({"schema":1,"parts":[]})", "missing field `shade` at line 1 column 23"},
      {R"({"parts":[{"name":"a"}],"schema":1,"shade":"red"})", "missing field `size` at line 1 column 22"},
      {R"({"schema":"1"})", "invalid type: string \"1\", expected u32 at line 1 column 13"},
      {R"({"schema":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 12"},
      {R"({"schema":1.0})", "invalid type: floating point `1.0`, expected u32 at line 1 column 13"},
      {R"({"schema":1e0})", "invalid type: floating point `1e0`, expected u32 at line 1 column 13"},
      {R"({"schema":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 20"},
      {R"({"schema":null})", "invalid type: null, expected u32 at line 1 column 14"},
      {R"({"schema":1,"shade":"blue","parts":[]})",
       "unknown variant `blue`, expected one of `red`, `green` at line 1 column 26"},
      {R"({"schema":1,"shade":{"red":1},"parts":[]})", "invalid type: integer `1`, expected unit at line 1 column 28"},
      {R"({"schema":1,"shade":3,"parts":[]})", "expected value at line 1 column 21"},
      {R"({"schema":1,"shade":"red","parts":{}})", "invalid type: map, expected a sequence at line 1 column 35"},
      {R"({"schema":1,"shade":"red","parts":[7]})", "invalid type: integer `7`, expected struct Part at line 1 column 36"},
      {R"({"schema":1,"shade":"red","parts":[{"name":"a","size":1,"flag":null}]})",
       "invalid type: null, expected a boolean at line 1 column 67"},
      {R"("box")", "invalid type: string \"box\", expected struct Box at line 1 column 5"},
      // array form
      {R"([1,null,"red"])", "invalid length 3, expected struct Box with 5 elements at line 1 column 14"},
      {R"([])", "invalid length 0, expected struct Box with 5 elements at line 1 column 2"},
      {R"([1,null,"red",[["a"]]])", "invalid length 1, expected struct Part with 3 elements at line 1 column 20"},
      {R"([1,null,"red",[],null,0])", "trailing characters at line 1 column 23"},
      {R"([1,null,"red",[],null,])", "trailing comma at line 1 column 23"},
      // the document around the value
      {R"([1,null,"red",[]] x)", "trailing characters at line 1 column 19"},
      {"", "EOF while parsing a value at line 1 column 1"},
      {R"([1,null,"red",[)", "EOF while parsing a value at line 1 column 16"},
  };
  // The whole text is compared, position included, so a change in how far the reader advances
  // before failing shows up here.
  for (const Case& c : cases) EXPECT_EQ(box_error(c.text), c.error) << c.text;
}

// Values are checked while the text is being parsed, not after a full parse, and that is what
// makes the order of errors follow the document.
TEST(JsonRecord, FirstErrorInDocumentOrderWins) {
  // A bad value before a syntax error is the one reported, and the syntax
  // error is reported when nothing before it was wrong.
  EXPECT_EQ(box_error(R"({"schema":-1, "parts": [} )"), "invalid value: integer `-1`, expected u32 at line 1 column 12");
  // The schema is valid this time, so reading goes on to the brace that stands where an element or
  // the closing bracket should be.
  EXPECT_EQ(box_error(R"({"schema":1, "parts": [} )"), "unexpected character `}` at line 1 column 24");
  // A bad value beats a missing key, wherever the key would have been.
  EXPECT_EQ(box_error(R"({"parts":[{"size":"x"}]})"), "invalid type: string \"x\", expected u64 at line 1 column 21");
  // A repeated key is reported at the second key, before its value is read.
  EXPECT_EQ(box_error(R"({"note":"a","note":5})"), "duplicate field `note` at line 1 column 18");
}

// A number's class depends on its spelling and range. Integers that fit neither u64 nor i64 count
// as floating point: 2^64 is one past the top, and -9223372036854775809 one below the bottom. They
// are therefore type errors, while -1 and -0 remain integers and are value errors.
TEST(JsonRecord, NumbersByClass) {
  // The name is valid in each text, so a failure can come only from the size.
  auto size_of = [](const std::string& number) {
    return read_document<Part>(R"({"name":"n","size":)" + number + "}");
  };
  EXPECT_EQ(size_of("18446744073709551615")->size, 18446744073709551615u);
  EXPECT_EQ(size_of("-0").error().message, "invalid value: integer `-0`, expected u64");
  EXPECT_EQ(size_of("18446744073709551616").error().message,
            "invalid type: floating point `18446744073709551616`, expected u64");
  EXPECT_EQ(size_of("-9223372036854775809").error().message,
            "invalid type: floating point `-9223372036854775809`, expected u64");
  EXPECT_EQ(size_of("-1").error().message, "invalid value: integer `-1`, expected u64");
  EXPECT_EQ(size_of("1.5").error().message, "invalid type: floating point `1.5`, expected u64");
  EXPECT_EQ(size_of("true").error().message, "invalid type: boolean `true`, expected u64");
}

TEST(JsonRecord, TextIsStrictUtf8Json) {
  // The ordinary literals put raw bytes into the text, while the raw literals leave backslash
  // escapes for the reader to decode. The last rows are forms that lenient parsers often accept:
  // single quotes, a trailing comma, a leading zero, a comment and NaN.
  const std::string bad[] = {
      "{\"name\":\"\xff\",\"size\":1}",          // not UTF-8
      "{\"name\":\"\xed\xa0\x80\",\"size\":1}",  // an encoded surrogate
      R"({"name":"\ud800","size":1})",           // a lone surrogate escape
      R"({"name":"\udc00x","size":1})",
      "{\"name\":\"a\tb\",\"size\":1}",  // a raw control character
      R"({"name":'a',"size":1})",
      R"({"name":"a","size":1,})",
      R"({"name":"a","size":01})",
      R"({"name":"a","size":1} // note)",
      R"({"name":"a","size":NaN})",
  };
  for (const std::string& text : bad) {
    auto part = read_document<Part>(text);
    ASSERT_FALSE(part.has_value()) << text;
    // Encoding errors must carry a position just as syntax errors do.
    EXPECT_TRUE(part.error().position.has_value()) << text;
  }
  auto escaped = read_document<Part>(R"({"n\u0061me":"\u00e9\ud83d\ude00\n\"","size":1})");
  ASSERT_TRUE(escaped.has_value()) << escaped.error();
  EXPECT_EQ(escaped->name, "\xc3\xa9\xf0\x9f\x98\x80\n\"");
}

// Shown values stop after 100 characters and an ellipsis, but the position still counts the full
// input: the name's opening quote is at column 21 and its 300 characters end at 321, which puts
// the closing quote at 322.
TEST(JsonRecord, ValuesShownInMessagesAreCut) {
  std::string long_name(300, 'x');
  EXPECT_EQ(box_error(R"({"schema":1,"shade":")" + long_name + R"("})"),
            "unknown variant `" + std::string(100, 'x') +
                "\xE2\x80\xA6`, expected one of `red`, `green` at line 1 column 322");
  EXPECT_EQ(box_error(R"({"schema":")" + long_name + R"("})"),
            "invalid type: string \"" + std::string(100, 'x') + "\xE2\x80\xA6\", expected u32 at line 1 column 312");
}

TEST(JsonRecord, PositionsCountLinesAndCharacters) {
  auto part = read_document<Part>("{\n\"\xc3\xa9\xc3\xa9\": 1,\r\n  \"name\": 5}");
  ASSERT_FALSE(part.has_value());
  EXPECT_EQ(part.error().message, "invalid type: integer `5`, expected a string");
  EXPECT_EQ(part.error().position, (Position{3, 11}));
}

// The enclosing object uses one level itself, so 127 brackets reach a depth of 128 and pass, while
// 128 brackets reach 129 and fail. The limit holds even though "x" is an unknown key whose value
// is thrown away.
TEST(JsonRecord, SkippedValuesMayNestDeeplyWithinTheLimit) {
  auto nested = [](std::size_t depth) {
    return R"({"name":"a","size":1,"x":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
  };
  EXPECT_TRUE(read_document<Part>(nested(127)).has_value());
  auto too_deep = read_document<Part>(nested(128));
  ASSERT_FALSE(too_deep.has_value());
  EXPECT_EQ(too_deep.error().message, "recursion limit exceeded");
}

// The tree is already parsed when read_tree gets it, so no place in the text is left to report.
// Unknown keys are still skipped and both variant forms still work.
TEST(JsonRecord, TreeReadersShareTheRulesWithoutPositions) {
  auto tree = [](const char* text) { return read_tree<Box>(boost::json::parse(text)); };
  auto box = tree(R"({"schema":1,"shade":{"green":null},"parts":[["a",3]],"schema2":[]})");
  ASSERT_TRUE(box.has_value()) << box.error();
  EXPECT_EQ(box->shade, sample::Shade::Green);

  struct Case {
    const char* text;
    const char* error;
  };
  // Some messages differ from the text reader's because the whole value is at hand. Too many
  // elements are reported with the full length, 7, instead of as trailing characters, and a shade
  // of 3 is named as an integer instead of "expected value". An empty map and one with two keys
  // give the same single-key message.
  const Case cases[] = {
      {R"({"schema":1,"shade":"red"})", "missing field `parts`"},
      {R"([1,null,"red",[],null,0,0])", "invalid length 7, expected fewer elements in array"},
      {R"([1,null,"red"])", "invalid length 3, expected struct Box with 5 elements"},
      {R"({"schema":1,"shade":3,"parts":[]})", "invalid type: integer `3`, expected string or map"},
      {R"({"schema":1,"shade":{},"parts":[]})", "invalid value: map, expected map with a single key"},
      {R"({"schema":1,"shade":{"red":null,"green":null},"parts":[]})",
       "invalid value: map, expected map with a single key"},
      {R"({"schema":1.5})", "invalid type: floating point `1.5`, expected u32"},
  };
  for (const Case& c : cases) {
    auto result = tree(c.text);
    ASSERT_FALSE(result.has_value()) << c.text;
    // Without a position, text() is the bare message with no "at line" ending.
    EXPECT_EQ(result.error().text(), c.error) << c.text;
    EXPECT_FALSE(result.error().position.has_value());
  }
}

TEST(JsonRecord, ParseTreeKeepsTheLastOfRepeatedKeysAndReportsPositions) {
  auto value = launcher_core::json::parse_tree(R"({"a":1,"a":2})");
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(value->at("a").as_int64(), 2);
  auto trailing = launcher_core::json::parse_tree("{}\n {}");
  ASSERT_FALSE(trailing.has_value());
  EXPECT_EQ(trailing.error().text(), "trailing characters at line 2 column 2");
  auto broken = launcher_core::json::parse_tree(R"({"a":})");
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().text(), "unexpected character `}` at line 1 column 6");
}

}  // namespace
