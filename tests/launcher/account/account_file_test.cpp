// The account.json text: the exact layout, both reading forms, protected and
// plain tokens.
#include "launcher/account/account_file.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace olvane_launcher::account {
namespace {

// "Protects" by a visible prefix, so that golden texts stay fixed.
class PrefixProtection final : public TokenProtection {
 public:
  // The prefix is fixed text, so a token seals to the same bytes on each run and can be compared
  // with a golden file.
  launcher_core::Expected<std::string, std::string> protect(std::string_view plain) override {
    return "P:" + std::string(plain);
  }
  // Text without the prefix gives no value instead of an empty string, so the reading table can
  // hold a well-formed protected value that fails to open.
  std::optional<std::string> unprotect(std::string_view sealed) override {
    if (!sealed.starts_with("P:")) return std::nullopt;
    return std::string(sealed.substr(2));
  }
};

// Reads in binary so that line endings reach the comparison unchanged. A golden file that is
// missing gives an empty string, which shows up as a failed comparison and not as an error of its
// own.
std::string golden(const std::string& name) {
  std::ifstream in(std::string(OLVANE_SOURCE_DIR) + "/tests/launcher/account/golden/" + name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Sets just the four text values; the maps and the admin flag keep their defaults, which the
// writer still has to lay out.
Stored minimal_record() {
  Stored stored;
  stored.issuer = "https://accounts.olvane.com";
  stored.subject = "sub-1";
  stored.label = "ada@example.com";
  stored.token = "tok-1";
  return stored;
}

// Fills each optional part that the minimal record leaves at its default. Admin is false here, not
// unset, so the two states are told apart in the golden files and in the round trip.
Stored full_record() {
  Stored stored = minimal_record();
  // Holds what a JSON writer must escape (quotes, a backslash, control characters) next to a
  // two-byte UTF-8 letter. A hex escape swallows any hex digit that follows it, so take care when
  // adding letters after one.
  stored.label = std::string("\"Ada\" \\ \x01\t\xc3\xa9");
  stored.games["ember-road"] = "game-tok";
  stored.admin = false;
  stored.allowed["ember-road"] = true;
  stored.allowed["tidewake"] = false;
  stored.game_api["tidewake"] = {"https://api.tidewake.example", "api-tok"};
  // The three waitlist states, one for each game; the waiting state is the one that carries
  // numbers, place first and then the total.
  stored.waitlist["tidewake"] = WaitlistPlace::waiting(3, 10);
  stored.waitlist["salt-lanterns"] = WaitlistPlace::not_joined();
  stored.waitlist["ember-road"] = WaitlistPlace::off();
  return stored;
}

TEST(AccountFile, WritesTheExactLayout) {
  PrefixProtection protection;
  auto minimal = account_file_text(minimal_record(), protection);
  ASSERT_TRUE(minimal);
  EXPECT_EQ(*minimal, golden("minimal.json"));

  auto full = account_file_text(full_record(), protection);
  ASSERT_TRUE(full);
  EXPECT_EQ(*full, golden("full.json"));

  // The golden files cover admin unset and admin false, so true is checked here. The searched text
  // also pins the key order, the two-space indent and empty maps written as {} on one line.
  Stored admin_true = minimal_record();
  admin_true.admin = true;
  auto text = account_file_text(admin_true, protection);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("  \"games\": {},\n  \"admin\": true,\n  \"allowed\": {},"), std::string::npos) << *text;
}

TEST(AccountFile, ReadsBackWhatItWrites) {
  PrefixProtection protection;
  for (const Stored& record : {minimal_record(), full_record()}) {
    auto text = account_file_text(record, protection);
    ASSERT_TRUE(text);
    auto loaded = read_account_file(*text, protection);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->stored, record);
    // The flag stays false only if no token was read in plain form, so this also shows that the
    // writer sealed the game and API tokens along with the main one.
    EXPECT_FALSE(loaded->plain_tokens);
  }
}

TEST(AccountFile, AFailedProtectionFailsTheText) {
  class Refusing final : public TokenProtection {
   public:
    launcher_core::Expected<std::string, std::string> protect(std::string_view) override {
      return launcher_core::unexpected(std::string("no key"));
    }
    std::optional<std::string> unprotect(std::string_view) override { return std::nullopt; }
  } refusing;
  auto text = account_file_text(full_record(), refusing);
  // One token that cannot be protected fails the whole text; there is no fallback to writing it
  // plain. The error keeps the protection's own words after a fixed prefix.
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), "protecting a token: no key");
}

// The reading table: each text gives the record or none.
struct ReadCase {
  const char* name;
  std::string text;
  // Says only whether a record comes back. What the record then holds is checked in
  // ReadsValuesAndDefaults.
  bool accepted;
};

// Has no braces, so that a case can add more keys before closing the object. The token must stay
// last with a one-letter value: cutting three characters removes "t" with its quotes and leaves
// "token": ready for another value.
const std::string base_fields = R"("issuer":"https://a.example","subject":"s","label":"l","token":"t")";

// The array form goes by position: issuer, subject, label, token, games, admin, allowed, game_api,
// waitlist. Four values are the least and nine the most, so the three and ten value cases sit just
// outside the range. A key that is not known is skipped, but a known key given twice refuses the
// record.
std::vector<ReadCase> read_cases() {
  return {
      {"plain tokens, optional keys missing", "{" + base_fields + "}", true},
      {"leading and trailing white space", " \t\r\n{" + base_fields + "} \n\t", true},
      {"unknown key with any value", "{" + base_fields + R"(,"expires":{"deep":[1,2,{"x":null}]}})", true},
      {"admin null", "{" + base_fields + R"(,"admin":null})", true},
      {"array form, four values", R"(["https://a.example","s","l","t"])", true},
      {"array form, nine values",
       R"(["https://a.example","s","l","t",{},true,{},{"g":["https://api.example",{"protected":"UDpr"}]},{"g":["waiting",1,2]}])",
       true},
      {"waitlist place as an array", "{" + base_fields + R"(,"waitlist":{"g":["notJoined"]}})", true},
      {"waitlist keys in another order, extra key", "{" + base_fields + R"(,"waitlist":{"g":{"of":4,"x":1,"place":2,"status":"waiting"}}})", true},
      {"empty file", "", false},
      {"only white space", "  \n", false},
      {"token missing", R"({"issuer":"https://a.example","subject":"s","label":"l"})", false},
      {"label twice", "{" + base_fields + R"(,"label":"again"})", false},
      {"text after the record", "{" + base_fields + "} x", false},
      {"a second value after the record", "{" + base_fields + "}{}", false},
      {"array form, three values", R"(["https://a.example","s","l"])", false},
      {"array form, ten values", R"(["https://a.example","s","l","t",{},null,{},{},{},1])", false},
      {"a string, not a record", R"("https://a.example")", false},
      {"issuer not text", R"({"issuer":1,"subject":"s","label":"l","token":"t"})", false},
      {"waitlist waiting without of", "{" + base_fields + R"(,"waitlist":{"g":{"status":"waiting","place":1}}})", false},
      {"waitlist unknown status word", "{" + base_fields + R"(,"waitlist":{"g":{"status":"not_joined"}}})", false},
      {"waitlist without status", "{" + base_fields + R"(,"waitlist":{"g":{"place":1,"of":2}}})", false},
      {"waitlist place negative", "{" + base_fields + R"(,"waitlist":{"g":{"status":"waiting","place":-1,"of":2}}})", false},
      {"waitlist count null", "{" + base_fields + R"(,"waitlist":{"g":{"status":"off","place":null}}})", false},
      {"waitlist array with counts for another status", "{" + base_fields + R"(,"waitlist":{"g":["off",1]}})", false},
      {"allowed not a boolean", "{" + base_fields + R"(,"allowed":{"g":"yes"}})", false},
      {"games null", "{" + base_fields + R"(,"games":null})", false},
      {"game_api without token", "{" + base_fields + R"(,"game_api":{"g":{"api":"https://api.example"}}})", false},
      {"protected value that does not open", "{" + base_fields.substr(0, base_fields.size() - 3) + R"({"protected":"WDp0"}})", false},
      {"protected value that is not base64", "{" + base_fields.substr(0, base_fields.size() - 3) + R"({"protected":"P:t!"}})", false},
      {"protected token as an array", "{" + base_fields.substr(0, base_fields.size() - 3) + R"(["UDp0"]})", false},
      {"token as a number", "{" + base_fields.substr(0, base_fields.size() - 3) + "5}", false},
      {"not JSON", "{\"issuer\":", false},
  };
}

TEST(AccountFile, ReadingTable) {
  PrefixProtection protection;
  for (const ReadCase& c : read_cases()) {
    // EXPECT lets the loop go on after a failure, so one run reports each case that went wrong,
    // with its name and text.
    EXPECT_EQ(read_account_file(c.text, protection).has_value(), c.accepted) << c.name << ": " << c.text;
  }
}

TEST(AccountFile, ReadsValuesAndDefaults) {
  PrefixProtection protection;
  // An explicit null for admin reads the same as a missing key: the flag stays unset.
  auto plain = read_account_file("{" + base_fields + R"(,"admin":null,"unknown":[1]})", protection);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->stored.token, "t");
  EXPECT_TRUE(plain->plain_tokens);
  EXPECT_FALSE(plain->stored.admin.has_value());
  EXPECT_TRUE(plain->stored.games.empty() && plain->stored.allowed.empty() && plain->stored.game_api.empty() &&
              plain->stored.waitlist.empty());

  // Uses all nine positions and mixes the forms: the main and API tokens are protected, the game
  // token is plain, and the waitlist has one place as an array and one as an object. The place 9
  // given with "off" is a valid number without use, so it is dropped and not refused.
  auto array = read_account_file(
      R"(["https://a.example","s","l",{"protected":"UDp0"},{"g":"gt"},true,{"g":false},)"
      R"({"g":["https://api.example",{"protected":"UDpr"}]},{"g":["waiting",1,2],"h":{"status":"off","place":9}}])",
      protection);
  ASSERT_TRUE(array);
  EXPECT_EQ(array->stored.token, "t");
  EXPECT_EQ(array->stored.games.at("g"), "gt");
  EXPECT_TRUE(array->plain_tokens);  // the game token was plain
  EXPECT_EQ(array->stored.admin, true);
  EXPECT_EQ(array->stored.allowed.at("g"), false);
  // The outer parentheses keep the macro from splitting its argument at the comma inside the
  // braces.
  EXPECT_EQ(array->stored.game_api.at("g"), (GameApiSession{"https://api.example", "k"}));
  EXPECT_EQ(array->stored.waitlist.at("g"), WaitlistPlace::waiting(1, 2));
  EXPECT_EQ(array->stored.waitlist.at("h"), WaitlistPlace::off());
}

TEST(AccountFile, SealedTokensOpenOnlyWithTheirKey) {
  auto mine = fixed_key_token_protection(std::string(32, 'k'));
  auto other = fixed_key_token_protection(std::string(32, 'o'));
  auto text = account_file_text(full_record(), *mine);
  ASSERT_TRUE(text);
  for (const char* token : {"tok-1", "game-tok", "api-tok"}) {
    // Looks for the main, game and API tokens, so a kind of token that the writer forgot to seal
    // is found by its own text.
    EXPECT_EQ(text->find(token), std::string::npos) << "plain token in the file: " << token;
  }
  auto loaded = read_account_file(*text, *mine);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->stored, full_record());
  // The wrong key gives no record at all, not a record with empty or garbled tokens.
  EXPECT_FALSE(read_account_file(*text, *other));
}

}  // namespace
}  // namespace olvane_launcher::account
