#include "core/unicode/unicode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace u = launcher_core::unicode;

TEST(Utf8, ValidationRefusesEveryIllFormedSequence) {
  struct Case {
    std::string text;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"", true},
      {"plain ascii", true},
      {"caf\xc3\xa9", true},
      {"\xe2\x82\xac", true},          // U+20AC
      {"\xf0\x9f\x98\x80", true},      // U+1F600
      {"\xf4\x8f\xbf\xbf", true},      // U+10FFFF
      {"\x80", false},                 // lone continuation
      {"\xc3", false},                 // cut short
      {"\xc0\xaf", false},             // overlong "/"
      {"\xe0\x80\xaf", false},         // overlong
      {"\xed\xa0\x80", false},         // surrogate U+D800
      {"\xf4\x90\x80\x80", false},     // above U+10FFFF
      {"\xf8\x88\x80\x80\x80", false}, // five-byte form
      {"a\xe2\x82", false},
  };
  for (const auto& c : cases) EXPECT_EQ(u::is_valid_utf8(c.text), c.valid) << c.text;
  const auto decoded = u::decode_utf8("\xf0\x9f\x98\x80", 0);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->scalar, U'\U0001F600');
  EXPECT_EQ(decoded->length, 4u);
  std::string out;
  for (char32_t c : {U'a', U'\u00e9', U'\u20ac', U'\U0001F600'}) u::append_utf8(out, c);
  EXPECT_EQ(out, "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80");
}

// Each maximal subpart of an ill-formed sequence is one U+FFFD (the WHATWG
// UTF-8 decode); "R" stands for U+FFFD in the expected texts.
TEST(Utf8, LossyDecodeReplacesEachMaximalSubpartOnce) {
  struct Case {
    std::string bytes;
    std::string expected;
  };
  const std::vector<Case> cases = {
      // Well-formed text comes back as it is.
      {"", ""},
      {"caf\xc3\xa9 \xf0\x9f\x98\x80", "caf\xc3\xa9 \xf0\x9f\x98\x80"},
      // Sequences cut short, at the end and before other text: one each.
      {"a\xc3", "aR"},
      {"a\xe2\x82", "aR"},
      {"a\xf0\x9f\x98", "aR"},
      {"\xf0\x9f\x98z", "Rz"},
      {"\xe2\x82\xe2\x82\xac", "R\xe2\x82\xac"},
      {"\xf0\x9f\xf0\x9f\x98\x80", "R\xf0\x9f\x98\x80"},
      // A second byte out of the lead's range ends the subpart at the lead.
      {"\xe0\x80\x80", "RRR"},     // overlong
      {"\xed\xa0\x80", "RRR"},     // surrogate
      {"\xf4\x90\x80\x80", "RRRR"},  // above U+10FFFF
      {"\xf0\x80\x80\x80", "RRRR"},  // overlong
      // Bytes that never start a sequence: one each.
      {"\x80\xbf", "RR"},
      {"\xc0\xaf", "RR"},
      {"\xf5\x80", "RR"},
      {"\xff", "R"},
  };
  for (const Case& c : cases) {
    std::string expected;
    for (const char ch : c.expected) {
      if (ch == 'R') {
        expected += "\xEF\xBF\xBD";
      } else {
        expected += ch;
      }
    }
    EXPECT_EQ(u::utf8_decode_lossy(c.bytes), expected) << testing::PrintToString(c.bytes);
  }
}

TEST(Counting, ScalarValuesAndUtf16Units) {
  // "e" + combining acute, a euro sign, an emoji above U+FFFF.
  const std::string text = "e\xcc\x81\xe2\x82\xac\xf0\x9f\x98\x80";
  EXPECT_EQ(u::count_scalars(text), 4u);
  EXPECT_EQ(u::utf16_length(text), 5u);
  EXPECT_EQ(u::count_scalars(""), 0u);
  EXPECT_EQ(u::utf16_length("abc"), 3u);
}

TEST(Normalization, DetectsFormC) {
  EXPECT_FALSE(u::is_nfc("e\xcc\x81"));
  EXPECT_TRUE(u::is_nfc("\xc3\xa9"));
  EXPECT_TRUE(u::is_nfc(""));
  EXPECT_FALSE(u::is_nfc("\xff"));  // ill-formed text is never in normal form
  // A singleton decomposition: the Angstrom sign normalises to A with ring.
  EXPECT_FALSE(u::is_nfc("\xe2\x84\xab"));
  EXPECT_TRUE(u::is_nfc("\xc3\x85"));
}

TEST(LowerCase, FullMappingPerCharacter) {
  EXPECT_EQ(u::to_lower("ReadMe.TXT"), "readme.txt");
  EXPECT_EQ(u::to_lower("\xc4\xb0"), "i\xcc\x87");                  // U+0130
  EXPECT_EQ(u::to_lower("\xc3\x84\xc3\x96"), "\xc3\xa4\xc3\xb6");   // ÄÖ
  EXPECT_EQ(u::to_lower("\xce\x9f\xce\xa3"), "\xce\xbf\xcf\x83");   // ΟΣ: no final-sigma rule
  EXPECT_EQ(u::to_lower("A\xffZ"), "a\xffz");                       // bad bytes kept
}

TEST(UpperCase, FullMappingOfOneCharacter) {
  EXPECT_EQ(u::to_upper(U'g'), "G");
  EXPECT_EQ(u::to_upper(U'7'), "7");
  EXPECT_EQ(u::to_upper(U'\u00df'), "SS");                          // ß
  EXPECT_EQ(u::to_upper(U'\u0149'), "\xca\xbcN");                  // ŉ
  EXPECT_EQ(u::to_upper(U'i'), "I");                                 // no Turkish rule
  EXPECT_EQ(u::to_upper(static_cast<char32_t>(0xD800)), "");         // not a character
}

TEST(Properties, WhiteSpaceAndPrintable) {
  EXPECT_TRUE(u::is_white_space(U' '));
  EXPECT_TRUE(u::is_white_space(U'\u0085'));
  EXPECT_TRUE(u::is_white_space(U'\u3000'));
  EXPECT_FALSE(u::is_white_space(U'\u200b'));
  EXPECT_FALSE(u::is_white_space(U'x'));
  EXPECT_TRUE(u::is_printable(U'a'));
  EXPECT_TRUE(u::is_printable(U'\u00e9'));
  EXPECT_TRUE(u::is_printable(U'\U0001F600'));
  EXPECT_TRUE(u::is_printable(U' '));
  EXPECT_FALSE(u::is_printable(U'\u0301'));      // combining mark
  EXPECT_FALSE(u::is_printable(U'\u200d'));      // format
  EXPECT_FALSE(u::is_printable(U'\u0085'));      // C1 control
  EXPECT_FALSE(u::is_printable(U'\u2028'));      // line separator
  EXPECT_FALSE(u::is_printable(U'\ue000'));      // private use
  EXPECT_FALSE(u::is_printable(U'\U000E0080'));  // unassigned
}

namespace {

// Every boundary in order, 0 and text.size() included, found by stepping.
std::vector<std::size_t> boundaries_of(std::string_view text) {
  std::vector<std::size_t> at{0};
  while (at.back() < text.size()) at.push_back(u::next_grapheme_boundary(text, at.back()));
  return at;
}

}  // namespace

TEST(Graphemes, ClusterBoundariesInBytes) {
  struct Case {
    std::string text;
    std::vector<std::size_t> boundaries;
  };
  const std::vector<Case> cases = {
      {"", {0}},
      {"ab", {0, 1, 2}},
      {"e\xcc\x81x", {0, 3, 4}},                                      // e + acute is one
      {"\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa!", {0, 8, 9}},               // flag DE
      {"\xe0\xa4\x95\xe0\xa5\x8d\xe0\xa4\xb7", {0, 9}},               // क्ष
      {"\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x92\xbb", {0, 11}},      // woman + ZWJ + laptop
      {"\r\n\n", {0, 2, 3}},
  };
  for (const auto& c : cases) EXPECT_EQ(boundaries_of(c.text), c.boundaries) << c.text;
  const std::string flag_then_x = "\xf0\x9f\x87\xa9\xf0\x9f\x87\xaax";
  EXPECT_EQ(u::next_grapheme_boundary(flag_then_x, 0), 8u);
  EXPECT_EQ(u::next_grapheme_boundary(flag_then_x, 3), 8u);  // from inside a cluster
  EXPECT_EQ(u::next_grapheme_boundary(flag_then_x, 8), 9u);
  EXPECT_EQ(u::next_grapheme_boundary(flag_then_x, 9), 9u);
  EXPECT_EQ(u::previous_grapheme_boundary(flag_then_x, 9), 8u);
  EXPECT_EQ(u::previous_grapheme_boundary(flag_then_x, 8), 0u);
  EXPECT_EQ(u::previous_grapheme_boundary(flag_then_x, 0), 0u);
}

TEST(Idna, MapsToAsciiTheUrlStandardWay) {
  EXPECT_EQ(u::idna_to_ascii("B\xc3\xbc" "cher.example"), "xn--bcher-kva.example");
  EXPECT_EQ(u::idna_to_ascii("fa\xc3\x9f.de"), "xn--fa-hia.de");  // non-transitional
  EXPECT_EQ(u::idna_to_ascii("EXAMPLE.com"), "example.com");
  EXPECT_EQ(u::idna_to_ascii("-x-.example"), "-x-.example");      // hyphens not checked
  EXPECT_EQ(u::idna_to_ascii("\xef\xbd\x97\xef\xbd\x97.example"), "ww.example");  // full-width
  EXPECT_EQ(u::idna_to_ascii("xn--a.example"), std::nullopt);     // bad punycode
  EXPECT_EQ(u::idna_to_ascii("a\xe2\x80\x8c" "b.example"), std::nullopt);  // ZWNJ outside context
}
