// The catalog document and its game records: both readers and the rules.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <boost/json/parse.hpp>

#include "core/json/record.h"
#include "core/schema/catalog.h"
#include "tests/support/rule_failure.h"

using test_support::rule_failure;
namespace {

using launcher_core::Access;
using launcher_core::Catalog;
using launcher_core::CatalogGame;
using launcher_core::Cover;
using launcher_core::CoverType;
using launcher_core::Link;
using launcher_core::Native;
using launcher_core::parse_catalog;
using launcher_core::Platform;
using launcher_core::validate_catalog;
using launcher_core::Waitlist;
using launcher_core::Web;
using launcher_core::Who;
namespace json = launcher_core::json;

// Sixty-four lowercase hex digits, the written length of a SHA-256, so the cover rule accepts it.
// It has to stay above `catalog_text`, which joins it in while the constants of this file are
// initialised from top to bottom.
const std::string sha(64, 'c');

// The three games mix the forms a record may take. The first is an object with an unknown field,
// `future`, that the reader has to skip with all its nesting, and it names one platform as a
// string and the other as a key holding null. The second is an array that stops after seven of the
// nine elements. The third is an object whose `web` and `access` are arrays, the latter with three
// of its five elements.
const std::string catalog_text = R"({"schema":1,"kind":"catalog","issuedAt":"2026-11-07T19:19:56.000Z","games":[
  {"id":"quenmire","name":"Quenmire","tagline":"A marsh at dusk","description":"",
   "cover":{"sha256":")" + sha + R"(","size":1234,"type":"image/jpeg"},
   "website":"https://olvane.com/quenmire","native":{"channel":"stable","platforms":["win32-x64",{"linux-x64":null}]},
   "access":{"who":"game","api":"https://api.quenmire.example/","locked":"Join the waitlist",
             "waitlist":{"api":"https://api.quenmire.example/v1/waitlist","page":"https://quenmire.example/wait"},
             "offer":{"label":"Back us","url":"https://olvane.com/back"}},
   "future":{"x":[1,2,{"y":null}]}},
  ["moss-lane","Moss Lane","","",null,null,{"url":"https://play.olvane.com/moss-lane"}],
  {"id":"ember-drift","name":"Ember Drift","tagline":"t","description":"d","web":["https://play.olvane.com/ember"],
   "access":["admins",null,"Soon"],"cover":null}
]})";

// Reads the sample, puts it through the rules, then writes it and reads it back, so a field that
// one side drops or reorders shows up as a difference.
TEST(CatalogDocument, ReadsEveryRecordInEitherForm) {
  auto catalog = parse_catalog(catalog_text);
  ASSERT_TRUE(catalog.has_value()) << catalog.error();
  EXPECT_EQ(catalog->issued_at.text, "2026-11-07T19:19:56.000Z");
  // A wrong count has to end the test here, because the lines below index the games without a
  // check.
  ASSERT_EQ(catalog->games.size(), 3u);
  const CatalogGame& quenmire = catalog->games[0];
  EXPECT_EQ(quenmire.cover, (Cover{sha, 1234, CoverType::Jpeg}));
  // Both spellings of a platform end as plain enum values, in the order they were listed.
  EXPECT_EQ(quenmire.native, (Native{"stable", {Platform::Win32X64, Platform::LinuxX64}}));
  EXPECT_EQ(quenmire.access,
            (Access{Who::Game, "https://api.quenmire.example/", "Join the waitlist",
                    Waitlist{"https://api.quenmire.example/v1/waitlist", "https://quenmire.example/wait"},
                    Link{"Back us", "https://olvane.com/back"}}));
  const CatalogGame& moss = catalog->games[1];
  EXPECT_EQ(moss.web, (Web{"https://play.olvane.com/moss-lane"}));
  // Absent has two sources here: the fifth and sixth elements are null, and the eighth and ninth
  // lie past the end of the array. Both have to give an empty optional.
  EXPECT_FALSE(moss.cover || moss.website || moss.native || moss.access);
  // In the array form null holds the place of `api` so that "Soon" lands in `locked`. The two
  // elements left off the end read as none.
  EXPECT_EQ(catalog->games[2].access, (Access{Who::Admins, std::nullopt, "Soon", std::nullopt, std::nullopt}));
  // No broken rule is expected. The first game may carry a `game` access rule only because its id
  // is one of the accounts games.
  EXPECT_EQ(rule_failure(validate_catalog(*catalog)), std::nullopt);

  // Written back and read again, it is the same catalog.
  auto again = parse_catalog(launcher_core::write_catalog(*catalog));
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(*again, *catalog);
  // The text is compared as well, so the written form has to keep the ".000" of the sample and not
  // just name the same moment.
  EXPECT_EQ(again->issued_at.text, catalog->issued_at.text);

  // The document itself may be an array too, in the order schema, kind, time, games. Its one game
  // gives just the four texts, the shortest array that reads, and the other five fields stay
  // empty.
  auto array = parse_catalog(R"([1,"catalog","2026-11-07T19:19:56Z",[["a","A","",""]]])");
  ASSERT_TRUE(array.has_value()) << array.error();
  EXPECT_EQ(array->games[0], (CatalogGame{"a", "A", "", "", {}, {}, {}, {}, {}}));
}

// The same JSON gives the same record through the text reader and the tree
// reader; where a fault cannot show in a tree, they differ as listed.
struct RecordCase {
  // Picks the type to read, by name. It must be one of the six names compared in the loop of the
  // test, since a row with another name would check nothing and still pass.
  const char* record;
  std::string json;
  std::string text_error;                 // empty: reads
  // An empty string differs from none here: it says that the tree reads without an error although
  // the text does not, as in the row that repeats `api`.
  std::optional<std::string> tree_error;  // none: the same as text_error
};

// Returns the error message, or an empty string after a successful read, so that a row can compare
// either outcome with one string. T is wrapped in an optional, which lets the document `null` read
// as no record instead of failing. On an error `out` keeps its old value.
template <class T>
std::string text_read(const std::string& text, std::optional<T>& out) {
  auto read = json::read_document<std::optional<T>>(text);
  if (!read) return read.error().message;
  out = *read;
  return "";
}

// Does the same through a parsed tree. `boost::json::parse` throws on malformed text, so each row
// has to be valid JSON even when it is a bad record.
template <class T>
std::string tree_read(const std::string& text, std::optional<T>& out) {
  auto read = json::read_tree<std::optional<T>>(boost::json::parse(text));
  if (!read) {
    // A tree no longer knows where in the text a value stood, so an error from it must not claim a
    // position. Errors from `parse_catalog` are held to the opposite below.
    EXPECT_FALSE(read.error().position.has_value());
    return read.error().message;
  }
  out = *read;
  return "";
}

// Runs one row through both readers. The record name and the JSON are printed on a mismatch,
// because the rows have no other label.
template <class T>
void check_both(const RecordCase& c) {
  std::optional<T> from_text, from_tree;
  EXPECT_EQ(text_read<T>(c.json, from_text), c.text_error) << c.record << " " << c.json;
  // Without a tree error of its own, the row expects the message of the text reader, word for
  // word.
  EXPECT_EQ(tree_read<T>(c.json, from_tree), c.tree_error.value_or(c.text_error)) << c.record << " " << c.json;
  // The records are compared only when both readers are expected to succeed. In the row that
  // repeats `api` the text side stays empty while the tree side holds a record, so comparing them
  // would fail.
  if (c.text_error.empty() && !c.tree_error) {
    EXPECT_EQ(from_text, from_tree) << c.json;
  }
}

// The text reader meets faults in the order they are written and stops there, while the tree
// reader sees finished values. For `["u","v"]` the first takes "u" and then finds trailing
// characters, and the second can count and reports length 2. A repeated key is lost in the tree,
// which keeps one value for each key.
TEST(CatalogRecords, TextAndTreeReadersAgreeExceptWhereATreeCannotShowTheFault) {
  // The end of the message for an unknown cover type, shared by two rows. The match is exact, so
  // `image/PNG` is as unknown as `image/gif`.
  const std::string three_types = "expected one of `image/jpeg`, `image/png`, `image/webp`";
  // The size rows sit at the edge of 64 bits: 18446744073709551615 is the largest value and reads,
  // and one more is reported as a floating point number. For `1e2` the text reader quotes the
  // digits as written, while the tree has only the value and prints 100. An `Access` array needs
  // at least three elements, up to the required `locked`, yet a shorter one is told of all 5.
  const RecordCase cases[] = {
      {"Web", "null", "", std::nullopt},
      {"Web", R"({"url":"u","extra":[[{}],{"a":[1]}]})", "", std::nullopt},
      {"Web", R"({"Url":"u"})", "missing field `url`", std::nullopt},
      {"Web", R"(["u"])", "", std::nullopt},
      {"Web", "[]", "invalid length 0, expected struct Web with 1 element", std::nullopt},
      {"Web", R"(["u","v"])", "trailing characters", "invalid length 2, expected fewer elements in array"},
      {"Access", R"({"who":"admins","locked":"x","api":null,"api":"https://a.example/"})", "duplicate field `api`",
       ""},
      {"Web", R"("u")", "invalid type: string \"u\", expected struct Web", std::nullopt},
      {"Link", R"(["l"])", "invalid length 1, expected struct Link with 2 elements", std::nullopt},
      {"Waitlist", R"({"api":"a"})", "missing field `page`", std::nullopt},
      {"Access", R"(["game",null,"locked"])", "", std::nullopt},
      {"Access", R"(["game"])", "invalid length 1, expected struct Access with 5 elements", std::nullopt},
      {"Access", R"(["game","locked"])", "invalid length 2, expected struct Access with 5 elements", std::nullopt},
      {"Access", "[]", "invalid length 0, expected struct Access with 5 elements", std::nullopt},
      {"Access", R"({"locked":"x"})", "missing field `who`", std::nullopt},
      {"Access", R"({"who":"admins"})", "missing field `locked`", std::nullopt},
      {"Access", R"({"who":"Admins","locked":"x","api":null,"waitlist":null,"offer":null})", "", std::nullopt},
      {"Access", R"({"who":{"game":null},"locked":"x"})", "", std::nullopt},
      {"Access", R"({"who":{"game":5},"locked":"x"})", "invalid type: integer `5`, expected unit", std::nullopt},
      {"Access", R"({"who":7,"locked":"x"})", "expected value", "invalid type: integer `7`, expected string or map"},
      {"Access", R"({"who":null,"locked":"x"})", "expected value", "invalid type: null, expected string or map"},
      {"Access", R"({"who":{},"locked":"x"})", "expected a key", "invalid value: map, expected map with a single key"},
      {"Access", R"({"who":{"game":null,"admins":null},"locked":"x"})", "expected `}`",
       "invalid value: map, expected map with a single key"},
      {"Cover", R"({"sha256":"s","size":18446744073709551615,"type":{"image/png":null}})", "", std::nullopt},
      {"Cover", R"({"sha256":"s","size":1,"type":"image/PNG"})", "unknown variant `image/PNG`, " + three_types, std::nullopt},
      {"Cover", R"({"sha256":"s","size":1,"type":"image/gif"})", "unknown variant `image/gif`, " + three_types, std::nullopt},
      {"Cover", R"({"sha256":"s","size":-1,"type":"image/png"})", "invalid value: integer `-1`, expected u64", std::nullopt},
      {"Cover", R"({"sha256":"s","size":1.5,"type":"image/png"})", "invalid type: floating point `1.5`, expected u64",
       std::nullopt},
      {"Cover", R"({"sha256":"s","size":1e2,"type":"image/png"})", "invalid type: floating point `1e2`, expected u64",
       "invalid type: floating point `100`, expected u64"},
      {"Cover", R"({"sha256":"s","size":18446744073709551616,"type":"image/png"})",
       "invalid type: floating point `18446744073709551616`, expected u64",
       std::nullopt},
      {"Cover", R"({"size":"12","type":"image/png"})", "invalid type: string \"12\", expected u64", std::nullopt},
      {"Cover", R"(["s",1,"image/webp",null])", "trailing characters",
       "invalid length 4, expected fewer elements in array"},
      {"Native", R"({"channel":"stable","platforms":[]})", "", std::nullopt},
      {"Native", R"(["stable",["win32-x64","win32-x64"]])", "", std::nullopt},
      {"Native", R"({"channel":"stable","platforms":"win32-x64"})",
       "invalid type: string \"win32-x64\", expected a sequence", std::nullopt},
      {"Native", R"({"channel":"stable","platforms":null})", "invalid type: null, expected a sequence", std::nullopt},
  };
  for (const RecordCase& c : cases) {
    // As a view the name is compared by its characters. Two `const char*` would be compared by
    // address.
    std::string_view record = c.record;
    // The template argument has to be fixed at compile time, so the name is matched against each
    // type in turn. A new record type needs a line here as well as its rows.
    if (record == "Web") check_both<Web>(c);
    if (record == "Link") check_both<Link>(c);
    if (record == "Waitlist") check_both<Waitlist>(c);
    if (record == "Access") check_both<Access>(c);
    if (record == "Cover") check_both<Cover>(c);
    if (record == "Native") check_both<Native>(c);
  }
  // Any name but "admins" and "game" reads as nobody.
  EXPECT_EQ(launcher_core::json::read_tree<Who>(boost::json::parse(R"("Admins")")).value(), Who::Other);
  // An enum also reads on its own from an object with a single key whose value is null, the form
  // the sample uses for a platform.
  EXPECT_EQ(launcher_core::json::read_tree<CoverType>(boost::json::parse(R"({"image/webp":null})")).value(),
            CoverType::Webp);
}

// Covers the whole document through `parse_catalog`, where an error deep inside a game has to come
// out with the same plain message as one at the top.
TEST(CatalogDocument, ReaderErrorsNameTheRecord) {
  struct Case {
    std::string text;
    std::string error;
  };
  // Order matters in the two rows with ten elements: with numbers, the wrong type of the first is
  // reported before the excess is reached, and with well-typed elements the tenth is what fails. A
  // game array of three lacks the required description, and the message gives the full 9 elements,
  // not the minimum of 4.
  const Case cases[] = {
      {R"([1,"catalog","2026-11-07T19:19:56Z"])", "invalid length 3, expected struct Catalog with 4 elements"},
      {R"([1,"catalog","2026-11-07T19:19:56Z",[],1])", "trailing characters"},
      {R"({"schema":1,"kind":"catalog","issuedAt":"2026-11-07T19:19:56Z","games":[["a","A",""]]})",
       "invalid length 3, expected struct CatalogGame with 9 elements"},
      {R"({"schema":1,"kind":"catalog","issuedAt":"2026-11-07T19:19:56Z","games":[[1,2,3,4,5,6,7,8,9,10]]})",
       "invalid type: integer `1`, expected a string"},
      {R"({"schema":1,"kind":"catalog","issuedAt":"2026-11-07T19:19:56Z","games":[["a","A","","",null,null,null,null,null,null]]})",
       "trailing characters"},
      {R"({"schema":1,"kind":"catalog","issuedAt":"2026-11-07T19:19:56Z","games":{}})",
       "invalid type: map, expected a sequence"},
      {R"({"schema":1,"kind":"catalog","issuedAt":"2026-11-07T19:19:56Z","games":[5]})",
       "invalid type: integer `5`, expected struct CatalogGame"},
      {R"({"schema":1,"kind":"catalog","issuedAt":"yesterday","games":[]})",
       "\"yesterday\" is not an ISO 8601 time in UTC"},
      {R"({"schema":1,"kind":"catalog","games":[],"issuedAt":"2026-11-07T19:19:56Z","games":[]})",
       "duplicate field `games`"},
      {R"({"schema":1,"kind":"catalog","issuedAt":"2026-11-07T19:19:56Z","games":[{"id":"a","name":"A","tagline":""}]})",
       "missing field `description`"},
      {R"({"schema":1,"kind":"catalog","issuedAt":"2026-11-07T19:19:56Z","games":[]} [])", "trailing characters"},
      {R"(true)", "invalid type: boolean `true`, expected struct Catalog"},
  };
  for (const Case& c : cases) {
    auto catalog = parse_catalog(c.text);
    // Has to be an assertion that stops, since the next lines take the error, which exists only
    // after a failed read.
    ASSERT_FALSE(catalog.has_value()) << c.text;
    EXPECT_EQ(catalog.error().message, c.error) << c.text;
    // The text reader knows where it stopped, so each of these errors carries a position.
    EXPECT_TRUE(catalog.error().position.has_value()) << c.text;
  }
}

// Builds a game that breaks no rule: a name, empty tagline and description, which are allowed, and
// a web address without a native part. A row can then spoil one thing and know which rule answers.
CatalogGame web_game(std::string id) {
  return CatalogGame{std::move(id), "Name", "", "", {}, {}, Web{"https://play.olvane.com/x"}, {}, {}};
}

// Each row changes a valid catalog of one game and expects the sentence of the rule that fails
// first. Rows that break two rules at once pin the order of the checks.
TEST(CatalogDocument, RulesGiveTheFirstBrokenRule) {
  struct Case {
    const char* name;
    // Gets the catalog and a reference to its first game. That reference points into `games`, so a
    // change that grows or clears the list must not use it afterwards.
    std::function<void(Catalog&, CatalogGame&)> change;
    // None means that the changed catalog still passes.
    std::optional<std::string> sentence;
  };
  // A valid rule for an accounts game, which rows copy before spoiling a part. The lambdas capture
  // it by reference, so it has to outlive the loop below.
  const Access game_rule{Who::Game, "https://api.quenmire.example/", "Locked", std::nullopt, std::nullopt};
  // Limits are tested from both sides where it matters: a cover of 4194304 bytes, which is 4 *
  // 1024 * 1024, passes and one byte more fails.
  const Case cases[] = {
      // the document
      {"schema 2", [](Catalog& c, CatalogGame&) { c.schema = 2; }, "it is not a catalog document of schema 1"},
      {"kind in capitals", [](Catalog& c, CatalogGame&) { c.kind = "Catalog"; },
       "it is not a catalog document of schema 1"},
      {"kind with a blank", [](Catalog& c, CatalogGame&) { c.kind = "catalog "; },
       "it is not a catalog document of schema 1"},
      {"no games", [](Catalog& c, CatalogGame&) { c.games.clear(); }, std::nullopt},
      {"200 games", [](Catalog& c, CatalogGame&) {
         // Counting from 1 adds 199 games to the one already there, 200 in all, with ids g1 to
         // g199 that do not repeat.
         for (int i = 1; i < 200; ++i) c.games.push_back(web_game("g" + std::to_string(i)));
       }, std::nullopt},
      {"201 games, the first broken", [](Catalog& c, CatalogGame& g) {
         // Set before the list grows, because `push_back` may move the games and leave `g`
         // dangling. The bad id must not be what is reported: the count is checked before any
         // game.
         g.id = "BAD";
         for (int i = 1; i < 201; ++i) c.games.push_back(web_game("g" + std::to_string(i)));
       }, "a catalog lists at most 200 games"},
      // texts
      {"bad id", [](Catalog&, CatalogGame& g) { g.id = "Quenmire"; },
       "game id \"Quenmire\" is not lowercase letters, digits and dashes"},
      {"empty name", [](Catalog&, CatalogGame& g) { g.name = ""; }, "a game's name is empty"},
      {"name of blanks", [](Catalog&, CatalogGame& g) { g.name = "   "; }, std::nullopt},
      {"name of 60 wide characters", [](Catalog&, CatalogGame& g) {
         g.name.clear();
         // One character of three bytes in UTF-8. Sixty of them are 180 bytes, so this passes only
         // if the limit counts characters and not bytes.
         for (int i = 0; i < 60; ++i) g.name += "\xe6\x9c\xa8";
       }, std::nullopt},
      {"name of 61", [](Catalog&, CatalogGame& g) { g.name = std::string(61, 'n'); },
       "a game's name is longer than 60 characters"},
      {"tagline of 121", [](Catalog&, CatalogGame& g) { g.tagline = std::string(121, 't'); },
       "a tagline is longer than 120 characters"},
      {"description of 2001", [](Catalog&, CatalogGame& g) { g.description = std::string(2001, 'd'); },
       "a description is longer than 2000 characters"},
      // cover
      {"cover in capitals", [](Catalog&, CatalogGame& g) { g.cover = Cover{std::string(64, 'A'), 1, CoverType::Png}; },
       "\"" + std::string(64, 'A') + "\" is not a lowercase hex SHA-256"},
      {"cover of 4 MiB", [](Catalog&, CatalogGame& g) { g.cover = Cover{sha, 4194304, CoverType::Png}; },
       std::nullopt},
      {"cover over 4 MiB", [](Catalog&, CatalogGame& g) { g.cover = Cover{sha, 4194305, CoverType::Png}; },
       "moss-lane: a cover is at most 4 MiB"},
      {"website over http", [](Catalog&, CatalogGame& g) { g.website = "http://olvane.com/"; },
       "\"http://olvane.com/\" is not an https URL"},
      // access
      {"empty locked text", [&](Catalog&, CatalogGame& g) { g.access = Access{Who::Admins, {}, "", {}, {}}; },
       "an access rule's locked text is empty"},
      {"locked text of 81", [&](Catalog&, CatalogGame& g) {
         g.access = Access{Who::Admins, {}, std::string(81, 'l'), {}, {}};
       }, "an access rule's locked text is longer than 80 characters"},
      {"game rule without api", [&](Catalog&, CatalogGame& g) {
         g.access = game_rule;
         // The game is still moss-lane, which has no accounts, so two rules are broken. The
         // missing api is the one reported.
         g.access->api.reset();
       }, "moss-lane: a game that decides who plays names its api"},
      {"game rule on a game without accounts", [&](Catalog&, CatalogGame& g) { g.access = game_rule; },
       "moss-lane: only a game with Olvane accounts can say who plays it"},
      {"game rule with a path", [&](Catalog&, CatalogGame& g) {
         // An accounts id is needed here, or the rule about accounts would be broken too.
         g.id = "quenmire";
         g.access = game_rule;
         // An origin ends after the host, at most with a slash: the address in `game_rule` passes,
         // and the added `v1` is refused.
         g.access->api = "https://api.quenmire.example/v1";
       }, "\"https://api.quenmire.example/v1\" is not an https origin"},
      {"accounts game rule with a waitlist", [&](Catalog&, CatalogGame& g) {
         g.id = "glimmer-keep";
         g.access = game_rule;
         // Plain http is accepted for a waitlist api on the loopback address 127.0.0.1. The page
         // is a separate field with its own rule, and plain http is refused for it in a later row.
         g.access->waitlist = Waitlist{"http://127.0.0.1:8080/wait", "https://glimmer.example/wait"};
       }, std::nullopt},
      {"waitlist api with a query", [&](Catalog&, CatalogGame& g) {
         g.id = "tallowreach";
         g.access = game_rule;
         // A path is fine for a waitlist api, unlike for the api of the rule itself, but a query
         // is not.
         g.access->waitlist = Waitlist{"https://api.tallow.example/wait?x", "https://tallow.example/wait"};
       }, "\"https://api.tallow.example/wait?x\" is not an https address"},
      {"waitlist page over http", [&](Catalog&, CatalogGame& g) {
         g.id = "tallowreach";
         g.access = game_rule;
         g.access->waitlist = Waitlist{"https://api.tallow.example/wait", "http://tallow.example/wait"};
       }, "\"http://tallow.example/wait\" is not an https URL"},
      {"admins with a waitlist", [&](Catalog&, CatalogGame& g) {
         g.access = Access{Who::Admins, {}, "Locked", Waitlist{"https://a.example/", "https://a.example/"}, {}};
       }, "moss-lane: only a game that decides who plays has a waitlist"},
      {"admins with a waitlist and an api", [&](Catalog&, CatalogGame& g) {
         // Breaks both the api rule and the waitlist rule, and the api is reported first.
         g.access = Access{Who::Admins, "https://a.example/", "Locked", Waitlist{"https://a.example/", "https://a.example/"}, {}};
       }, "moss-lane: only a game that decides who plays names an api"},
      {"another name with an api", [&](Catalog&, CatalogGame& g) {
         // A name the reader does not know is held to the same limits as `admins`.
         g.access = Access{Who::Other, "https://a.example/", "Locked", {}, {}};
       }, "moss-lane: only a game that decides who plays names an api"},
      {"offer label of 41", [&](Catalog&, CatalogGame& g) {
         g.access = Access{Who::Admins, {}, "Locked", {}, Link{std::string(41, 'o'), "https://olvane.com/"}};
       }, "an offer's label is longer than 40 characters"},
      {"empty offer label", [&](Catalog&, CatalogGame& g) {
         g.access = Access{Who::Admins, {}, "Locked", {}, Link{"", "https://olvane.com/"}};
       }, "an offer's label is empty"},
      {"offer over ftp", [&](Catalog&, CatalogGame& g) {
         g.access = Access{Who::Admins, {}, "Locked", {}, Link{"Buy", "ftp://olvane.com/"}};
       }, "\"ftp://olvane.com/\" is not an https URL"},
      // how it is played
      {"both web and native", [](Catalog&, CatalogGame& g) { g.native = Native{"stable", {Platform::Win32X64}}; },
       "moss-lane is not either a web game or a native game"},
      {"neither", [](Catalog&, CatalogGame& g) { g.web.reset(); }, "moss-lane is not either a web game or a native game"},
      {"web over http", [](Catalog&, CatalogGame& g) { g.web = Web{"http://play.olvane.com/"}; },
       "\"http://play.olvane.com/\" is not an https URL"},
      {"native with a bad channel", [](Catalog&, CatalogGame& g) {
         // The web part goes first, since a game with both parts fails before its channel is
         // looked at.
         g.web.reset();
         g.native = Native{"Stable", {Platform::Win32X64}};
       }, "channel \"Stable\" is not lowercase letters, digits and dashes"},
      {"native for no platform", [](Catalog&, CatalogGame& g) {
         g.web.reset();
         g.native = Native{"stable", {}};
       }, "moss-lane publishes for no platform"},
      {"native naming a platform twice", [](Catalog&, CatalogGame& g) {
         g.web.reset();
         // A repeated platform is let through here, just as the reader lets it through.
         g.native = Native{"stable", {Platform::Win32X64, Platform::Win32X64}};
       }, std::nullopt},
      // ids are unique, and that rule comes last for a game
      {"repeated id", [](Catalog& c, CatalogGame&) { c.games.push_back(web_game("moss-lane")); },
       "moss-lane appears twice: game ids must be unique"},
      {"repeated id with another fault", [](Catalog& c, CatalogGame&) {
         c.games.push_back(web_game("moss-lane"));
         // `back()` is taken after the insertion, so it names the new game. Its empty name is
         // reported although its id is repeated too.
         c.games.back().name = "";
       }, "a game's name is empty"},
  };
  for (const Case& c : cases) {
    // Built anew for each row, so no change reaches the next one. The timestamp is a fixed valid
    // text, which is why its result is dereferenced without a check.
    Catalog catalog{1, "catalog", *launcher_core::parse_timestamp("2026-11-07T19:19:56Z"), {web_game("moss-lane")}};
    c.change(catalog, catalog.games[0]);
    EXPECT_EQ(rule_failure(validate_catalog(catalog)), c.sentence) << c.name;
  }
}

// The match is exact: a capital letter or a trailing blank makes it another id. The rules above
// lean on this to decide who may use a `game` access rule.
TEST(CatalogDocument, AccountsGamesAreExactlyThree) {
  EXPECT_TRUE(launcher_core::is_accounts_game("glimmer-keep"));
  EXPECT_TRUE(launcher_core::is_accounts_game("tallowreach"));
  EXPECT_TRUE(launcher_core::is_accounts_game("quenmire"));
  EXPECT_FALSE(launcher_core::is_accounts_game("ember-drift"));
  EXPECT_FALSE(launcher_core::is_accounts_game("Quenmire"));
  EXPECT_FALSE(launcher_core::is_accounts_game("quenmire "));
}

}  // namespace
