/*
 * Checks the small rules that the documents are built on: how a refused value is quoted, which ids
 * and text lengths pass, how platforms are named, and which web addresses are accepted. Nearly all
 * tests are tables that pair an input with the exact sentence or flag expected, and `rule_failure`
 * turns a passed check into an empty optional for comparing. The tests share no state and can run
 * in any order. The quoting is tested first and then used by the URL test to build its own
 * expected sentences, so a fault in `quoted_form` can stay hidden there and shows in its own
 * table.
 */
#include <boost/json/value.hpp>

#include "core/json/record.h"
#include "core/schema/platform.h"
#include "core/schema/rules.h"
#include "tests/support/rule_failure.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using test_support::rule_failure;
using launcher_core::check_channel;
using launcher_core::check_game_id;
using launcher_core::check_text_length;
using launcher_core::is_valid_id;
using launcher_core::quoted_form;

TEST(QuotedForm, EscapesWhatCannotBeShownPlain) {
  struct Case {
    std::string value;
    std::string shown;
  };
  // The string with a NUL is built with its length, as it would otherwise end at that byte. The
  // literal with the zero-width space is split because a `b` straight after `\x8b` would be read
  // as another hex digit. A byte that is not UTF-8 is shown as the replacement character, U+FFFD,
  // and the text after it is kept.
  const std::vector<Case> cases = {
      {"", "\"\""},
      {"plain text", "\"plain text\""},
      {"say \"hi\" \\o/", "\"say \\\"hi\\\" \\\\o/\""},
      {std::string("\t\r\n\0", 4), "\"\\t\\r\\n\\0\""},
      {"\x01\x1f\x7f", "\"\\u{1}\\u{1f}\\u{7f}\""},
      {"caf\xc3\xa9 \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xf0\x9f\x98\x80\""},  // printable kept
      {"e\xcc\x81", "\"e\\u{301}\""},                                      // combining mark
      {"a\xe2\x80\x8b" "b", "\"a\\u{200b}b\""},                            // zero-width space (format)
      {"\xc2\x85", "\"\\u{85}\""},                                         // C1 control
      {"\xe2\x80\xa8", "\"\\u{2028}\""},
      {"\xee\x80\x80", "\"\\u{e000}\""},                                   // private use
      {"a\xffz", "\"a\\u{fffd}z\""},                                       // not UTF-8
  };
  for (const auto& c : cases) EXPECT_EQ(quoted_form(c.value), c.shown);
}

TEST(IdRule, LowercaseLettersDigitsAndDashes) {
  // A dash may end an id or be doubled but may not start it, while a digit may come first.
  for (const char* good : {"a", "0", "a-", "a--b", "9lives", "glimmer-keep"}) EXPECT_TRUE(is_valid_id(good, 63)) << good;
  for (const char* bad : {"", "-a", "A", "aB", "a_b", "a.b", "a b", "caf\xc3\xa9", "\xc3\xa9"})
    EXPECT_FALSE(is_valid_id(bad, 63)) << bad;
  EXPECT_TRUE(is_valid_id(std::string(63, 'a'), 63));
  EXPECT_FALSE(is_valid_id(std::string(64, 'a'), 63));

  // The two callers of the id rule set their own limits, 63 characters for a game and 32 for a
  // channel, and each is tried at its limit and one past it.
  EXPECT_EQ(rule_failure(check_game_id(std::string(63, 'x'))), std::nullopt);
  EXPECT_EQ(rule_failure(check_game_id(std::string(64, 'x'))),
            "game id \"" + std::string(64, 'x') + "\" is not lowercase letters, digits and dashes");
  EXPECT_EQ(rule_failure(check_game_id("")), "game id \"\" is not lowercase letters, digits and dashes");
  EXPECT_EQ(rule_failure(check_channel(std::string(32, 'b'))), std::nullopt);
  EXPECT_EQ(rule_failure(check_channel(std::string(33, 'b'))),
            "channel \"" + std::string(33, 'b') + "\" is not lowercase letters, digits and dashes");
  EXPECT_EQ(rule_failure(check_channel("Beta")), "channel \"Beta\" is not lowercase letters, digits and dashes");
}

TEST(TextLength, CountsScalarValues) {
  // Sixty characters of three bytes make 180 bytes, so a count of bytes would refuse this text at
  // a limit of 60.
  std::string sixty;
  for (int i = 0; i < 60; ++i) sixty += "\xe2\x82\xac";  // 3 bytes each
  EXPECT_EQ(rule_failure(check_text_length("a game's name", sixty, 1, 60)), std::nullopt);
  EXPECT_EQ(rule_failure(check_text_length("a game's name", sixty + "x", 1, 60)),
            "a game's name is longer than 60 characters");
  // Empty text has a sentence of its own when the minimum is 1, and passes when the minimum is 0.
  // The first argument is the start of the sentence.
  EXPECT_EQ(rule_failure(check_text_length("a game's name", "", 1, 60)), "a game's name is empty");
  EXPECT_EQ(rule_failure(check_text_length("a tagline", "", 0, 60)), std::nullopt);
  // A combining mark counts on its own.
  EXPECT_EQ(rule_failure(check_text_length("an offer's label", "e\xcc\x81", 1, 1)),
            "an offer's label is longer than 1 characters");
}

TEST(Platforms, WireNamesAndFamilies) {
  using launcher_core::Platform;
  using launcher_core::PlatformFamily;
  const std::vector<std::string> names = {"darwin-universal", "darwin-arm64", "darwin-x64", "win32-x64",
                                          "win32-arm64",      "linux-x64",    "linux-arm64"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    const Platform platform = launcher_core::all_platforms[i];
    // The place in `all_platforms` must equal the enum's number, so the enum, that list and the
    // names here have to change together.
    EXPECT_EQ(static_cast<std::size_t>(platform), i);
    EXPECT_EQ(launcher_core::platform_name(platform), names[i]);
    EXPECT_EQ(*launcher_core::json::read_tree<Platform>(boost::json::value(names[i])), platform);
  }
  // Names are matched exactly: neither a capital letter nor a blank at the end is forgiven.
  EXPECT_FALSE(launcher_core::json::read_tree<Platform>(boost::json::value("Win32-x64")));
  EXPECT_FALSE(launcher_core::json::read_tree<Platform>(boost::json::value("win32-x64 ")));
  EXPECT_EQ(launcher_core::platform_family(Platform::DarwinUniversal), PlatformFamily::Darwin);
  EXPECT_EQ(launcher_core::platform_family(Platform::Win32Arm64), PlatformFamily::Win32);
  EXPECT_EQ(launcher_core::platform_family(Platform::LinuxX64), PlatformFamily::Linux);
  EXPECT_EQ(launcher_core::platform_name(launcher_core::launcher_platform), "win32-x64");
}

TEST(UrlRules, HttpsUrlAddressAndOrigin) {
  using launcher_core::check_https_address;
  using launcher_core::check_https_origin;
  using launcher_core::check_https_url;
  // Each text goes through all three checks. `parses` is false for text that is no URL at all,
  // which changes the sentence of the address and origin checks but not that of the URL check.
  struct Case {
    std::string text;
    bool url, address, origin;
    bool parses = true;
  };
  // The checks look at the parsed URL, not the raw text: `/a/..` resolves to `/` and so passes as
  // an origin, and `127.1` and `0x7f.0.0.1` are both read as 127.0.0.1. Plain http passes for that
  // address and for `localhost`, but not for `[::1]` or `localhost.example`. A query, even an
  // empty one, rules out an address and an origin, while a fragment rules out only an address.
  const std::vector<Case> cases = {
      {"https://example.com", true, true, true},
      {"  https://example.com  ", true, true, true},  // blanks around are dropped
      {"HTTPS://EXAMPLE.COM:443", true, true, true},
      {"https://example.com/", true, true, true},
      {"https://example.com/?", true, false, false},
      {"https://example.com/?a=1", true, false, false},
      {"https://example.com/#top", true, false, true},
      {"https://example.com/#", true, false, true},
      {"https://example.com/games", true, true, false},
      {"https://example.com/a/..", true, true, true},
      {"https://user:pw@example.com:8443/", true, true, true},
      {"https://h/a b", true, true, false},
      {"http://localhost:8080/api/v1", false, true, false},
      {"http://localhost:8080/", false, true, true},
      {"http://LOCALHOST/", false, true, true},
      {"http://127.0.0.1:5000/", false, true, true},
      {"http://127.1/", false, true, true},
      {"http://0x7f.0.0.1/", false, true, true},
      {"http://example.com/", false, false, false},
      {"http://localhost.example/", false, false, false},
      {"http://[::1]/", false, false, false},
      {"ftp://example.com/", false, false, false},
      {"mailto:a@b", false, false, false},
      {"https://", false, false, false, false},
      {"https://ex ample.com/", false, false, false, false},
      {"example.com", false, false, false, false},
      {"", false, false, false, false},
  };
  for (const auto& c : cases) {
    const std::string q = quoted_form(c.text);
    EXPECT_EQ(rule_failure(check_https_url(c.text)), c.url ? std::nullopt : std::optional(q + " is not an https URL"))
        << c.text;
    const std::string address_failure = q + (c.parses ? " is not an https address" : " is not a URL");
    EXPECT_EQ(rule_failure(check_https_address(c.text)), c.address ? std::nullopt : std::optional(address_failure))
        << c.text;
    const std::string origin_failure = q + (c.parses ? " is not an https origin" : " is not a URL");
    EXPECT_EQ(rule_failure(check_https_origin(c.text)), c.origin ? std::nullopt : std::optional(origin_failure))
        << c.text;
  }
}
