// A text read in pieces side by side reads exactly as the text read whole:
// the same values, the same errors at the same positions, wherever the cuts
// fall. Small documents are cut at every place the reader would consider by
// asking for pieces of a few bytes.
#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json/record.h"
#include "core/json/writer.h"
#include "tests/support/json_any.h"

namespace split_sample {

namespace json = launcher_core::json;
using json::ReadResult;
using json::Reader;

// Any JSON value, written out in full: reading one shows every event the
// reader holds, and arrays go through the record layer's vector reading.
using Any = test_support::AnyJson;

struct Item {
  std::string name;
  std::uint64_t size = 0;
  bool flag = false;
  std::vector<Item> inner;
};

ReadResult<void> read_value(Reader& reader, Item& out) {
  static constexpr json::Field<Item> fields[] = {
      json::field<&Item::name>("name"),
      json::field<&Item::size>("size"),
      json::field<&Item::flag>("flag", json::Presence::Optional),
      json::field<&Item::inner>("inner", json::Presence::Optional),
  };
  return json::read_record(reader, "Item", fields, out);
}

struct Box {
  std::uint32_t schema = 0;
  std::vector<Item> items;
  std::optional<std::string> note;
};

ReadResult<void> read_value(Reader& reader, Box& out) {
  static constexpr json::Field<Box> fields[] = {
      json::field<&Box::schema>("schema"),
      json::field<&Box::items>("items"),
      json::field<&Box::note>("note", json::Presence::Optional),
  };
  return json::read_record(reader, "Box", fields, out);
}

std::string shown(const Item& item) {
  std::string text = item.name + "/" + std::to_string(item.size) + (item.flag ? "/t" : "/f") + "(";
  for (const Item& inner : item.inner) text += shown(inner) + ",";
  return text + ")";
}
std::string shown(const Box& box) {
  std::string text = std::to_string(box.schema) + (box.note ? "/" + *box.note : "") + "[";
  for (const Item& item : box.items) text += shown(item) + ",";
  return text + "]";
}
std::string shown(const Any& any) { return any.shown; }
std::string shown(const std::vector<Item>& items) {
  std::string text = "[";
  for (const Item& item : items) text += shown(item) + ",";
  return text + "]";
}

}  // namespace split_sample

namespace {

namespace json = launcher_core::json;
using launcher_core::Parallel;
using split_sample::Any;
using split_sample::Box;
using split_sample::Item;

class JsonSplit : public testing::Test {
 protected:
  static constexpr std::size_t threads = 4;
  boost::asio::thread_pool pool{threads};
  Parallel parallel{[this](std::function<void()> job) { boost::asio::post(pool, std::move(job)); }, threads};

  template <class T>
  static std::string outcome(const json::ReadResult<T>& result) {
    return result ? "value " + split_sample::shown(*result) : "error " + result.error().text();
  }

  // Reads the text whole, then cut into pieces of every size from one byte
  // up, and expects the same outcome each time. Gives the whole outcome and
  // the most pieces any cut made.
  template <class T>
  std::pair<std::string, std::size_t> compare(const std::string& text) {
    const std::string whole = outcome(json::read_document<T>(text));
    std::size_t most_pieces = 1;
    for (std::size_t piece = 1; piece <= text.size(); ++piece) {
      json::Reader reader = json::Reader::from_text(text, parallel, json::Split{0, piece, 1000});
      most_pieces = std::max(most_pieces, reader.pieces());
      EXPECT_EQ(outcome(json::read_whole<T>(reader)), whole) << text << "\nin pieces of " << piece << " bytes";
    }
    return {whole, most_pieces};
  }
};

std::string repeat(const std::string& text, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += text;
  return out;
}

TEST_F(JsonSplit, RecordsReadAlikeWhereverTheCutsFall) {
  struct Case {
    std::string text;
    std::string expected;  // the outcome of the whole read
    bool cut;              // some cut must be taken
  };
  const std::string a = R"({"name":"a","size":1})";
  const Case cases[] = {
      // values
      {R"({"schema":1,"items":[{"name":"a","size":1},{"name":"b","size":22},{"name":"c","size":3,"flag":true}]})",
       "value 1[a/1/f(),b/22/f(),c/3/t(),]", true},
      {"{\"schema\" : 1 , \"items\" : [ {\"name\":\"a\",\"size\":1}\r\n ,\t{\"name\":\"b\",\"size\":2} \n,\n "
       "[\"c\",3]],\"note\":\"n\"}",
       "value 1/n[a/1/f(),b/2/f(),c/3/f(),]", true},
      // strings holding what looks like a cut, escaped quotes and runs of backslashes
      {R"({"schema":1,"items":[{"name":"x},{y","size":1},{"name":"q\"},{\"","size":2},)"
       R"({"name":"b\\","size":3},{"name":"c\\\"},{","size":4},{"name":"d\\\\","size":5}]})",
       R"(value 1[x},{y/1/f(),q"},{"/2/f(),b\/3/f(),c\"},{/4/f(),d\\/5/f(),])", true},
      {R"({"schema":1,"items":[{"name":"only }, { in here","size":1}]})", "value 1[only }, { in here/1/f(),]", false},
      // array form, numbers just before the cut
      {R"({"schema":1,"items":[["a",10],["b",200,false],["c",3000]]})", "value 1[a/10/f(),b/200/f(),c/3000/f(),]",
       true},
      // elements holding arrays of their own that may be cut instead
      {R"({"schema":1,"items":[{"name":"a","size":1,"inner":[{"name":"i","size":2},{"name":"j","size":3}]},)"
       R"({"name":"b","size":4,"inner":[]},{"name":"c","size":5,"inner":[["k",6],["l",7]]}]})",
       "value 1[a/1/f(i/2/f(),j/3/f(),),b/4/f(),c/5/f(k/6/f(),l/7/f(),),]", true},
      // errors inside elements: the first in document order wins
      {R"({"schema":1,"items":[)" + a + "," + a + R"(,{"name":"b","size":"x"},)" + a + R"(,{"name":2,"size":1}]})",
       "error invalid type: string \"x\", expected u64 at line 1 column 87", true},
      {R"({"schema":1,"items":[)" + a + R"(,{"name":"b","size":1,"size":2},)" + a + R"(,{"name":"c","name":"d"}]})",
       "error duplicate field `size` at line 1 column 70", true},
      {R"({"schema":1,"items":[)" + a + "," + a + R"(,{"name":"b"},)" + a + R"(,{"size":1}]})",
       "error missing field `size` at line 1 column 77", true},
      {R"({"schema":1,"items":[)" + a + R"(,["b",1,true,[],4],)" + a + "]}",
       "error trailing characters at line 1 column 59", true},
      {R"({"schema":1,"items":[)" + a + R"(,{"name":"b","size":-0},)" + a + "]}",
       "error invalid value: integer `-0`, expected u64 at line 1 column 64", true},
      {R"({"schema":1,"items":[)" + a + "," + a + R"(,7,)" + a + "]}",
       "error invalid type: integer `7`, expected struct Item at line 1 column 66", true},
      // errors after the array, read by the reader the array was read for
      {R"({"items":[)" + a + "," + a + "," + a + R"(],"schema":"1"})",
       "error invalid type: string \"1\", expected u32 at line 1 column 89", true},
      {R"({"items":[)" + a + "," + a + "," + a + "]}", "error missing field `schema` at line 1 column 77", true},
      {R"({"schema":1,"items":[)" + a + "," + a + "]," + R"("items":[]})",
       "error duplicate field `items` at line 1 column 73", true},
      // syntax errors anywhere: a whole parse finds them
      {R"({"schema":1,"items":[)" + a + R"(,{"name":"b" "size":2},)" + a + R"(,{"name":"c","size":}]})",
       "error unexpected character `\"` at line 1 column 56", false},
      {R"({"schema":1,"items":[)" + a + R"(,{"name":"\ud800","size":2},)" + a + "]}",
       "error unexpected character `\"` at line 1 column 59", false},
      {R"({"schema":1,"items":[)" + a + R"(,{"name":"\udc00","size":2},)" + a + "]}",
       "error unpaired surrogate in a \\u escape at line 1 column 54", false},
      {"{\"schema\":1,\"items\":[" + a + ",{\"name\":\"\xff\",\"size\":2}," + a + "]}",
       "error unexpected or invalid character at line 1 column 53", false},
      {R"({"schema":1,"items":[)" + a + "," + a + ",]}", "error trailing comma at line 1 column 66", false},
      {R"({"schema":1,"items":[)" + a + "," + a + ",", "error EOF while parsing a value at line 1 column 66", false},
      {R"({"schema":1,"items":[)" + a + "," + a + "]} x", "error trailing characters at line 1 column 68", false},
      {R"({"schema":1,"items":[)" + a + "," + a + "]},{}", "error trailing characters at line 1 column 67", false},
      // positions count characters, past cuts too
      {"{\"schema\":1,\"items\":[{\"name\":\"\xc3\xa9\xc3\xa9\",\"size\":1},\n{\"name\":\"\xe2\x82\xac\",\"size\":1},"
       "{\"name\":\"b\",\"size\":true}]}",
       "error invalid type: boolean `true`, expected u64 at line 2 column 45", true},
      // empty arrays
      {R"({"schema":1,"items":[]})", "value 1[]", false},
  };
  for (const Case& c : cases) {
    auto [whole, pieces] = compare<Box>(c.text);
    EXPECT_EQ(whole, c.expected) << c.text;
    if (c.cut) {
      EXPECT_GT(pieces, 1u) << c.text;
    }
  }
}

TEST_F(JsonSplit, AnyDocumentReadsAlike) {
  const std::string deep_127 = std::string(126, '[') + "{},{},{}" + std::string(126, ']');
  const std::string deep_128 = std::string(127, '[') + "{},{},{}" + std::string(127, ']');
  // Too deep only after the last cut: the piece's parser must count the
  // containers it was primed with.
  const std::string deep_129 = std::string(127, '[') + "[],{},{},{\"a\":[]}" + std::string(127, ']');
  const std::string texts[] = {
      // the top value is the long array, or an array inside arrays
      R"([{"a":1},{"b":[1,2.5e3,-7]},{"c":null},{"d":true}])",
      R"([[{}, {}], [{}, {}], [{}], []])",
      R"({"x":[[],[[]],[[],[]]],"y":[{}, {}]})",
      // arrays of the same shape one after another: a cut may fall in either
      R"({"a":[{"k":1},{"k":2},{"k":3}],"b":[{"k":4},{"k":5},{"k":6}]})",
      R"([[{"k":1},{"k":2}],[{"k":3},{"k":4}],[{"k":5},{"k":6}]])",
      // cuts inside strings whose text after the cut would parse too
      R"(["a},{",{},{}])",
      R"([{"k":1},{"k":"},{"},{"k":2}])",
      // escapes split into parts, and keys that look like cuts
      R"([{"k\"},{":"v\\"},{"\u00e9\ud83d\ude00":"\n\t\\\"},{"}])",
      R"([{"-0":-0},{"n":18446744073709551616},{"n":-9223372036854775809}])",
      deep_127,
      deep_128,
      deep_129,
      R"([{},{})",
      R"([{},{}]])",
      R"([{},{},1e999])",
      "[{},\n{},\n{} , ]",
  };
  for (const std::string& text : texts) compare<Any>(text);
  EXPECT_GT(compare<Any>(deep_128).second, 1u);
  EXPECT_EQ(compare<Any>(deep_129).first, "error recursion limit exceeded at line 1 column 142");
  EXPECT_EQ(compare<std::vector<Item>>(R"([{"name":"a","size":1},["b",2],{"name":"c","size":3,"flag":true}])").first,
            "value [a/1/f(),b/2/f(),c/3/t(),]");
}

TEST_F(JsonSplit, LargeTextsAreCutByDefaultAndReadAlike) {
  // About 2 MB of elements: over the size from which a text is cut.
  const std::string element =
      R"({"name":"data/chunk.bin","sha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",)"
      R"("size":4096},)";
  const std::size_t count = (std::size_t{2} << 20) / element.size();
  std::string items = repeat("\n  " + element, count);
  items.pop_back();
  const std::string text = R"({"schema":1,"items":[)" + items + "]}";

  EXPECT_GT(json::Reader::from_text(text, parallel).pieces(), 1u);
  const std::string whole = outcome(json::read_document<Box>(text));
  EXPECT_EQ(whole.substr(0, 30), "value 1[data/chunk.bin/4096/f(");
  EXPECT_EQ(outcome(json::read_document<Box>(text, parallel)), whole);

  // Wrong values in two late pieces: the earlier one is reported, where a
  // whole read reports it.
  std::string broken = text;
  broken.replace(broken.rfind("4096"), 4, "\"4096\"");
  broken.replace(broken.rfind("4096", broken.size() * 3 / 4), 4, "true");
  const std::string whole_error = outcome(json::read_document<Box>(broken));
  EXPECT_EQ(whole_error.substr(0, 48), "error invalid type: boolean `true`, expected u64");
  EXPECT_EQ(outcome(json::read_document<Box>(broken, parallel)), whole_error);
}

}  // namespace
