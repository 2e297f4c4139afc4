#include <gtest/gtest.h>

#include <string>

#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include "core/json/writer.h"

namespace {

using launcher_core::json::Layout;
using launcher_core::json::quote_json;
using launcher_core::json::Writer;

void write_sample(Writer& w) {
  w.begin_object();
  w.member("schema", std::uint32_t{1});
  w.key("empty");
  w.begin_array();
  w.end_array();
  w.key("none");
  w.begin_object();
  w.end_object();
  w.key("list");
  w.begin_array();
  w.string("a");
  w.begin_object();
  w.member("ok", true);
  w.key("n");
  w.null();
  w.end_object();
  w.signed_number(-5);
  w.end_array();
  w.end_object();
}

TEST(JsonWriter, CompactHasNoWhitespace) {
  Writer w;
  write_sample(w);
  EXPECT_EQ(w.text(), R"({"schema":1,"empty":[],"none":{},"list":["a",{"ok":true,"n":null},-5]})");
}

TEST(JsonWriter, PrettyIndentsTwoSpacesPerLevel) {
  Writer w(Layout::Pretty);
  write_sample(w);
  EXPECT_EQ(w.text(),
            "{\n"
            "  \"schema\": 1,\n"
            "  \"empty\": [],\n"
            "  \"none\": {},\n"
            "  \"list\": [\n"
            "    \"a\",\n"
            "    {\n"
            "      \"ok\": true,\n"
            "      \"n\": null\n"
            "    },\n"
            "    -5\n"
            "  ]\n"
            "}");
}

TEST(JsonWriter, EscapesStringsAsBoostJsonDoes) {
  std::string every_byte;
  for (int c = 1; c < 256; ++c) every_byte += static_cast<char>(c);
  every_byte += '\0';
  // Boost.JSON escapes every byte below 32, quote and backslash; the rest
  // (slash, DEL, bytes of UTF-8 sequences) pass unchanged.
  EXPECT_EQ(quote_json(every_byte), boost::json::serialize(boost::json::value(every_byte)));
  // Safe bytes are scanned eight at a time: every escaped byte, and pairs of
  // them, at every place of a word and of the tail after the last word.
  for (int c = 0; c < 256; ++c) {
    for (std::size_t at = 0; at < 19; ++at) {
      std::string text(19, 'a');
      text[at] = static_cast<char>(c);
      text[18 - at / 2] = static_cast<char>(c ^ 0x5c);
      EXPECT_EQ(quote_json(text), boost::json::serialize(boost::json::value(text))) << c << " at " << at;
    }
  }
  EXPECT_EQ(quote_json("a\"b\\c/\x7f\b\t\n\f\r\x01\x1f"), R"("a\"b\\c/)"
                                                           "\x7f"
                                                           R"(\b\t\n\f\r\u0001\u001f")");
}

}  // namespace
