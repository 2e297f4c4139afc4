/*
 * Checks how JSON from the accounts service becomes typed records. read_answer goes from text to a
 * record, read_json_answer stops at a plain value, and read_answer_value makes a record from such
 * a value. read_failure pulls the code out of an error body, while require_session_token and
 * read_waitlist_answer apply rules to a record that has already been read. Input that breaks the
 * rules gives an error or an empty optional, not a partly filled record.
 */
#include "core/accounts/records.h"

#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

namespace launcher_core::accounts {
namespace {

TEST(AccountsRecordsTest, SessionForms) {
  // In the object form fields match by name, and an unknown one such as expiresAt is skipped
  // whatever its value holds.
  auto full = read_answer<Session>(
      R"({"subject":"u1","game":"launcher","isAnonymous":false,"sessionToken":"t","email":"a@b.c",)"
      R"("providers":["apple","google"],"providerEmail":"p@q.r","admin":true,"expiresAt":{"x":[1,2]}})");
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(*full, (Session{"u1", "launcher", false, "t", "a@b.c", {"apple", "google"}, "p@q.r", true}));

  // In the array form fields match by position, in the order of the Session initialiser above.
  // Three elements are enough, because the remaining five take their defaults.
  auto short_array = read_answer<Session>(R"(["u2","launcher",false])");
  ASSERT_TRUE(short_array.has_value());
  EXPECT_EQ(*short_array, (Session{"u2", "launcher", false, {}, {}, {}, {}, false}));

  auto nulls = read_answer<Session>(R"({"subject":"u","game":"g","isAnonymous":true,"sessionToken":null,)"
                                    R"("email":null,"providerEmail":null})");
  ASSERT_TRUE(nulls.has_value());
  EXPECT_FALSE(nulls->sessionToken.has_value());
  EXPECT_FALSE(nulls->email.has_value());

  // An optional field may be null, but providers and admin may only be left out, not null. A ninth
  // array element, a repeated known field, text after the value and invalid UTF-8 each refuse the
  // whole answer.
  const char* refused[] = {
      R"(["u","launcher"])",
      R"(["u","launcher",false,"t","e",[],"p",false,"extra"])",
      R"({"subject":"u","subject":"v","game":"g","isAnonymous":false})",
      R"({"game":"g","isAnonymous":false})",
      R"({"subject":null,"game":"g","isAnonymous":false})",
      R"({"subject":"u","game":"g","isAnonymous":null})",
      R"({"subject":"u","game":"g","isAnonymous":false,"providers":null})",
      R"({"subject":"u","game":"g","isAnonymous":false,"admin":null})",
      R"({"subject":"u","game":"g","isAnonymous":false,"providers":["a",1]})",
      R"("text")",
      "null",
      "",
      R"({"subject":"u","game":"g","isAnonymous":false} x)",
      "{\"subject\":\"\xff\",\"game\":\"g\",\"isAnonymous\":false}",
  };
  for (const char* body : refused) {
    EXPECT_EQ(read_answer<Session>(body).error(), AccountsError::malformed()) << body;
  }
  EXPECT_TRUE(read_answer<Session>(" \t\r\n[\"u\",\"g\",true] \n\t\r").has_value());
}

TEST(AccountsRecordsTest, UnsignedNumbers) {
  // This is the largest 64-bit unsigned value, 2^64 - 1. One more, in the list below, must be
  // refused and not wrap to 0.
  EXPECT_EQ(read_answer<CodeSent>(R"({"email":"a","resendAfterSeconds":18446744073709551615})")->resendAfterSeconds,
            18446744073709551615u);
  // The number's written form matters as well as its value: 1.0 and 1e2 are whole, yet the
  // fraction or exponent gets them refused.
  const char* refused[] = {
      R"({"email":"a","resendAfterSeconds":-1})",
      R"({"email":"a","resendAfterSeconds":1.5})",
      R"({"email":"a","resendAfterSeconds":1e2})",
      R"({"email":"a","resendAfterSeconds":18446744073709551616})",
      R"({"email":"a","resendAfterSeconds":"5"})",
      R"({"email":"a","resendAfterSeconds":null})",
      R"({"email":"a","resendAfterSeconds":1.0})",
  };
  for (const char* body : refused) {
    EXPECT_FALSE(read_answer<CodeSent>(body).has_value()) << body;
  }
  auto flow = read_answer<ProviderFlow>(R"(["https://a/x","F1",5])");
  ASSERT_TRUE(flow.has_value());
  EXPECT_EQ(*flow, (ProviderFlow{"https://a/x", "F1", 5}));
  auto answer = read_answer<Answer>(R"({"status":"waiting","place":null,"of":3})");
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer, (Answer{"waiting", std::nullopt, 3}));
}

TEST(AccountsRecordsTest, NestedRecords) {
  EXPECT_EQ(read_answer<Me>(R"({"access":{"canPlay":true,"more":1}})")->access.canPlay, true);
  // Positional form nests too: the outer array stands for Me and the inner one for its access
  // record.
  EXPECT_EQ(read_answer<Me>(R"([[false]])")->access.canPlay, false);
  EXPECT_FALSE(read_answer<Me>(R"({"access":{}})").has_value());
  EXPECT_EQ(read_answer<Grant>(R"({"assertion":"a.b.c"})")->assertion, "a.b.c");

  // Only error.code is returned; the message and other members are ignored. A body of another
  // shape gives nullopt, so a proxy's HTML page yields no code.
  EXPECT_EQ(read_failure(R"({"error":{"code":"rate_limited","message":"slow down","retry":[1]}})"), "rate_limited");
  EXPECT_EQ(read_failure(R"([["invalid_flow"]])"), "invalid_flow");
  for (const char* body : {R"({"error":"rate_limited"})", R"({"code":"x"})", "<html></html>", "", "null",
                           R"({"error":{"code":"a","code":"b"}})"}) {
    EXPECT_EQ(read_failure(body), std::nullopt) << body;
  }
}

TEST(AccountsRecordsTest, Discovery) {
  auto bare = read_answer<Discovery>(R"({"issuer":"https://accounts.example"})");
  ASSERT_TRUE(bare.has_value());
  // Only issuer is required. Missing flags read as false and missing maps as empty, so a bare
  // answer offers nothing.
  EXPECT_EQ(*bare, (Discovery{"https://accounts.example", false, false, {}, {}}));

  auto full = read_answer<Discovery>(
      R"({"issuer":"i","launcher":true,"email_accounts":true,)"
      R"("providers":{"apple":["web"],"google":["launcher"],"apple":["launcher","web"]},)"
      R"("provider_return":{"launcher":["loopback"]}})");
  ASSERT_TRUE(full.has_value());
  EXPECT_TRUE(full->launcher);
  EXPECT_TRUE(full->email_accounts);
  // A key repeated inside a map takes its later list.
  EXPECT_EQ(full->providers.at("apple"), (std::vector<std::string>{"launcher", "web"}));
  EXPECT_TRUE(list_map_contains(full->providers, "apple", "launcher"));
  EXPECT_TRUE(list_map_contains(full->provider_return, "launcher", "loopback"));
  // Provider names and list entries compare case-sensitively, and a key that is absent from the
  // map gives false.
  EXPECT_FALSE(list_map_contains(full->providers, "Apple", "launcher"));
  EXPECT_FALSE(list_map_contains(full->providers, "google", "Launcher"));
  EXPECT_FALSE(list_map_contains(bare->providers, "apple", "launcher"));

  EXPECT_FALSE(read_answer<Discovery>(R"({"issuer":"i","providers":{"apple":"launcher"}})").has_value());
  EXPECT_FALSE(read_answer<Discovery>(R"({"issuer":"i","providers":null})").has_value());
  // A repeated record field is refused, unlike a repeated key inside the providers map.
  EXPECT_FALSE(read_answer<Discovery>(R"({"issuer":"i","issuer":"j"})").has_value());
}

TEST(AccountsRecordsTest, NestingLimit) {
  // Builds an object that is levels deep: the object itself counts as one and the arrays under x
  // supply the rest, so 127 means 126 arrays. levels must be at least 1, since a negative count
  // would turn into a huge string size.
  auto nested = [](int levels) {
    return "{\"issuer\":\"i\",\"x\":" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
  };
  // Depth counts even inside x, a field Discovery doesn't know, so skipping a value doesn't get
  // round the limit. 127 levels pass and 128 fail.
  EXPECT_TRUE(read_answer<Discovery>(nested(127)).has_value());
  EXPECT_FALSE(read_answer<Discovery>(nested(128)).has_value());
  EXPECT_TRUE(read_json_answer(std::string(127, '[') + std::string(127, ']')).has_value());
  EXPECT_FALSE(read_json_answer(std::string(128, '[') + std::string(128, ']')).has_value());
  // Brackets inside text do not count.
  EXPECT_TRUE(read_answer<Grant>("{\"assertion\":\"" + std::string(300, '[') + "\\\"\"}").has_value());
}

TEST(AccountsRecordsTest, PlainValues) {
  auto value = read_json_answer(R"({"a":1,"b":2,"a":3})");
  ASSERT_TRUE(value.has_value());
  // For a plain value a repeated key isn't an error: the later 3 replaces 1, and a keeps its place
  // before b.
  EXPECT_EQ(boost::json::serialize(*value), R"({"a":3,"b":2})");
  for (const char* body : {"{", "[1,", "1 2", "\"\xc3\"", "nul", "{\"a\":1}x"}) {
    EXPECT_FALSE(read_json_answer(body).has_value()) << body;
  }
  EXPECT_TRUE(read_json_answer(" {} \r\n").has_value());
  // A record read from a plain value.
  auto session = read_answer_value<Session>(*read_json_answer(R"({"subject":"s","game":"g","isAnonymous":false})"));
  ASSERT_TRUE(session.has_value());
  EXPECT_EQ(session->subject, "s");
  EXPECT_FALSE(read_answer_value<Session>(boost::json::value(nullptr)).has_value());
}

TEST(AccountsRecordsTest, RequireSessionToken) {
  Session session{"s", "launcher", false, "tok", {}, {}, {}, false};
  EXPECT_EQ(require_session_token(session)->sessionToken, "tok");
  // An empty token is still a present optional, so a presence check alone would let it through;
  // both forms must be refused.
  session.sessionToken = "";
  EXPECT_EQ(require_session_token(session).error(), AccountsError::malformed());
  session.sessionToken.reset();
  EXPECT_EQ(require_session_token(session).error(), AccountsError::malformed());
}

TEST(AccountsRecordsTest, WaitlistStanding) {
  using Kind = WaitlistPlace::Kind;
  // An empty standing marks an answer that must be refused as malformed.
  struct Case {
    Answer answer;
    std::optional<WaitlistPlace> standing;
  };
  // Place and total count only for "waiting", where both are needed and 1 <= place <= total must
  // hold: 3 of 3 passes, 0 of 3 and 4 of 3 don't. "off" drops its numbers, even the impossible 9
  // of 1. Status words match exactly, so "Waiting" is refused.
  const Case cases[] = {
      {{"off", 9, 1}, WaitlistPlace{Kind::Off}},
      {{"not_joined", {}, {}}, WaitlistPlace{Kind::NotJoined}},
      {{"waiting", 3, 3}, WaitlistPlace{Kind::Waiting, 3, 3}},
      {{"waiting", 1, 10}, WaitlistPlace{Kind::Waiting, 1, 10}},
      {{"waiting", 0, 3}, std::nullopt},
      {{"waiting", 4, 3}, std::nullopt},
      {{"waiting", 3, {}}, std::nullopt},
      {{"waiting", {}, 3}, std::nullopt},
      {{"Waiting", 3, 3}, std::nullopt},
      {{"closed", {}, {}}, std::nullopt},
  };
  for (const Case& c : cases) {
    auto standing = read_waitlist_answer(c.answer);
    if (c.standing) {
      EXPECT_EQ(standing.value(), *c.standing) << c.answer.status;
    } else {
      EXPECT_EQ(standing.error(), AccountsError::malformed()) << c.answer.status;
    }
  }
}

}  // namespace
}  // namespace launcher_core::accounts
