// The catalog compiler, with a cover reader that records its calls.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/hash/hash.h"
#include "core/json/writer.h"
#include "core/publish/publish.h"

namespace {

using launcher_core::compile_catalog;
using launcher_core::CompiledCatalog;
using launcher_core::CoverType;
using launcher_core::Expected;

// The returned reader holds a pointer to this object and looks files up when it is called, so the
// struct must outlive the reader, and a test may still add files after making one.
struct FakeCovers {
  std::map<std::string, std::vector<std::uint8_t>> files;
  std::vector<std::string> calls;

  launcher_core::CoverReader reader() {
    return [this](std::string_view path) -> Expected<std::vector<std::uint8_t>, std::error_code> {
      // Recorded before the lookup, so a read that fails is listed as well, and an empty list
      // proves that the compiler never asked for an image.
      calls.emplace_back(path);
      auto found = files.find(std::string(path));
      // The compiler turns this code into text after the path: "covers/missing.jpg: No such file
      // or directory" is what SourceShapeFailures expects.
      if (found == files.end()) return launcher_core::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
      return found->second;
    };
  }
};

// A fixed time handed in by the caller keeps results repeatable. The parse result is dereferenced
// unchecked, so the literal must stay a valid timestamp.
launcher_core::Timestamp issued() { return *launcher_core::parse_timestamp("2026-11-07T19:19:56.000Z"); }

// A valid web game, its members after the id.
std::string game(const std::string& id, const std::string& more = "") {
  // The extra text goes right before the closing brace, so it must be empty or start with a comma.
  // As the last value of a repeated member counts, it can also override one written here, as game
  // "d" does with its name.
  return R"({"id":")" + id + R"(","name":"N","tagline":"","description":"","web":{"url":"https://play.olvane.com/"})" +
         more + "}";
}

// Puts a comma before each game except the first and doesn't check the games, so a test can pass
// broken ones such as {"id":"a"}.
std::string source(const std::vector<std::string>& games) {
  std::string text = R"({"games":[)";
  for (std::size_t i = 0; i < games.size(); ++i) text += (i ? "," : "") + games[i];
  return text + "]}";
}

class Compiler : public ::testing::Test {
 protected:
  FakeCovers covers;
  // If compiling succeeds against expectation, the empty string returned makes the caller's
  // comparison fail too, and error() is not called on a result that holds a value.
  std::string compile_error(const std::string& text) {
    auto compiled = compile_catalog(text, issued(), covers.reader());
    EXPECT_FALSE(compiled.has_value()) << text;
    return compiled ? std::string() : compiled.error();
  }
  CompiledCatalog compile(const std::string& text) {
    auto compiled = compile_catalog(text, issued(), covers.reader());
    EXPECT_TRUE(compiled.has_value()) << (compiled ? "" : compiled.error());
    return compiled ? std::move(*compiled) : CompiledCatalog{};
  }
};

TEST_F(Compiler, CompilesGamesAndCoversInSourceOrder) {
  // Three paths but two distinct contents: b.png and b-copy.webp hold the same bytes, so they
  // share one hash and must end up as one image.
  covers.files["covers/a.JPG"] = {1, 2, 3};
  covers.files["covers/b.png"] = {4, 5};
  covers.files["b-copy.webp"] = {4, 5};
  // The source carries its own schema 7, kind and issuedAt, and a note the catalog has no use for.
  // The checks below show that the first three are replaced by the compiler's values and that
  // unknown members do no harm.
  auto compiled = compile(R"({"schema":7,"kind":"other","issuedAt":"2000-01-01T00:00:00Z","note":[],"games":[)" +
                          game("a", R"(,"cover":"covers/a.JPG","extra":{"x":1})") + "," +
                          game("b", R"(,"cover":"covers/b.png")") + "," + game("c") + "," +
                          game("d", R"(,"cover":"covers/a.JPG","name":"Later")") + "," +
                          game("e", R"(,"cover":"b-copy.webp")") + "]}");
  const auto& catalog = compiled.catalog;
  EXPECT_EQ(catalog.schema, 1u);
  EXPECT_EQ(catalog.kind, "catalog");
  EXPECT_EQ(catalog.issued_at.text, "2026-11-07T19:19:56.000Z");
  ASSERT_EQ(catalog.games.size(), 5u);
  std::string sha_a = launcher_core::sha256_hex(std::string_view("\x01\x02\x03", 3));
  std::string sha_b = launcher_core::sha256_hex(std::string_view("\x04\x05", 2));
  EXPECT_EQ(catalog.games[0].cover, (launcher_core::Cover{sha_a, 3, CoverType::Jpeg}));
  EXPECT_EQ(catalog.games[1].cover, (launcher_core::Cover{sha_b, 2, CoverType::Png}));
  EXPECT_FALSE(catalog.games[2].cover.has_value());
  EXPECT_EQ(catalog.games[3].cover, catalog.games[0].cover);
  EXPECT_EQ(catalog.games[3].name, "Later");  // a repeated member counts with its last value
  // Same hash and size as game b's cover, but the type follows this game's own extension, not the
  // one seen first for these bytes.
  EXPECT_EQ(catalog.games[4].cover, (launcher_core::Cover{sha_b, 2, CoverType::Webp}));
  // One entry per image, holding the path of the last game that used it.
  EXPECT_EQ(compiled.covers, (std::map<std::string, std::string>{{sha_a, "covers/a.JPG"}, {sha_b, "b-copy.webp"}}));
  // Nothing is remembered per path: a.JPG is read once for game a and again for game d. Game c has
  // no cover and causes no call.
  EXPECT_EQ(covers.calls, (std::vector<std::string>{"covers/a.JPG", "covers/b.png", "covers/a.JPG", "b-copy.webp"}));
}

TEST_F(Compiler, EmptyGamesAndEmptyImages) {
  auto none = compile(R"({"games":[]})");
  EXPECT_TRUE(none.catalog.games.empty());
  EXPECT_TRUE(none.covers.empty());
  EXPECT_TRUE(covers.calls.empty());

  // An image of zero bytes is accepted. Its expected hash below is the SHA-256 of empty input.
  covers.files["empty.jpeg"] = {};
  auto empty = compile(source({game("a", R"(,"cover":"empty.jpeg")")}));
  ASSERT_TRUE(empty.catalog.games[0].cover.has_value());
  EXPECT_EQ(empty.catalog.games[0].cover->size, 0u);
  EXPECT_EQ(empty.catalog.games[0].cover->sha256, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST_F(Compiler, SourceShapeFailures) {
  struct Case {
    std::string text;
    std::string error;
  };
  // Syntax errors carry the file name and a position, as in column 14 for the second "{" after the
  // 12 characters of {"games":[]} and a space. Errors about one game or its cover have no
  // position.
  const Case cases[] = {
      {"[]", "catalog.json lists no games"},
      {"{}", "catalog.json lists no games"},
      {R"({"games":null})", "catalog.json lists no games"},
      {R"({"games":{}})", "catalog.json lists no games"},
      {R"({"games":[]} {})", "catalog.json: trailing characters at line 1 column 14"},
      {"{\"games\":[\n  {\"id\":}]}", "catalog.json: unexpected character `}` at line 2 column 9"},
      {R"({"games":[1]})", "a game in catalog.json is not an object"},
      {source({game("a", R"(,"cover":null)")}), "a cover is the path of an image file"},
      {source({game("a", R"(,"cover":5)")}), "a cover is the path of an image file"},
      {source({game("a", R"(,"cover":{"sha256":"x"})")}), "a cover is the path of an image file"},
      {source({game("a", R"(,"cover":"covers/missing.jpg")")}), "covers/missing.jpg: No such file or directory"},
      // reading the game itself: the reader's text, with no position
      {R"({"games":[{"id":"a","tagline":"","description":""}]})", "missing field `name`"},
      {R"({"games":[{"id":"a","name":5,"tagline":"","description":""}]})",
       "invalid type: integer `5`, expected a string"},
      {source({game("a", R"(,"access":{"who":"admins"})")}), "missing field `locked`"},
      // the catalog rules, after every game is read
      {source({game("a"), game("a")}), "a appears twice: game ids must be unique"},
      {source({game("A")}), "game id \"A\" is not lowercase letters, digits and dashes"},
  };
  for (const Case& c : cases) EXPECT_EQ(compile_error(c.text), c.error) << c.text;
}

TEST_F(Compiler, CoverPathExtensions) {
  struct Case {
    std::string path;
    std::optional<CoverType> type;  // none: refused
  };
  // Letter case is ignored and both slashes separate. Trailing separators and a last "." are
  // skipped, so "a.jpg/." still ends in a.jpg, while ".." does not count as a file name. A name
  // that is only ".jpg" has no extension, and just the last extension counts, so a.png.gif is
  // refused.
  const Case cases[] = {
      {"covers/a.jpg", CoverType::Jpeg},  {"a.JPEG", CoverType::Jpeg},       {"a.Png", CoverType::Png},
      {"a.WEBP", CoverType::Webp},        {"covers\\a.png", CoverType::Png}, {"a.jpg/.", CoverType::Jpeg},
      {"a//b.jpeg//", CoverType::Jpeg},   {"C:a.webp", CoverType::Webp},     {"\\\\srv\\share\\a.jpg", CoverType::Jpeg},
      {"covers/a", std::nullopt},         {"covers/.jpg", std::nullopt},     {"a.png.gif", std::nullopt},
      {"a.gif.jpg.txt", std::nullopt},    {"a.", std::nullopt},              {"", std::nullopt},
      {"a.jpg/..", std::nullopt},         {"C:", std::nullopt},              {"C:\\", std::nullopt},
      {"/", std::nullopt},                {"\\\\srv\\share", std::nullopt},  {"covers\\a.bmp", std::nullopt},
  };
  for (const Case& c : cases) {
    // The fixture is shared by all cases of the loop, so calls left from the case before would
    // break the checks below.
    covers.calls.clear();
    // The file exists even for paths that must be refused, so a refusal can only come from the
    // extension and not from a failed read.
    covers.files[c.path] = {9};
    // quote_json escapes the backslashes of Windows paths. Pasted in raw, they would form JSON
    // escapes or syntax errors.
    auto compiled = compile_catalog(source({game("a", R"(,"cover":)" + launcher_core::json::quote_json(c.path))}),
                                    issued(), covers.reader());
    if (c.type) {
      ASSERT_TRUE(compiled.has_value()) << c.path << ": " << compiled.error();
      EXPECT_EQ(compiled->catalog.games[0].cover->type, *c.type) << c.path;
      // The reader gets the path exactly as the source wrote it: "a.jpg/." is not shortened to
      // "a.jpg".
      EXPECT_EQ(covers.calls, std::vector<std::string>{c.path});
    } else {
      ASSERT_FALSE(compiled.has_value()) << c.path;
      EXPECT_EQ(compiled.error(), c.path + ": a cover is a .jpg, .png or .webp");
      EXPECT_TRUE(covers.calls.empty()) << c.path;
    }
  }
}

TEST_F(Compiler, FailuresComeInOrder) {
  // The cover is handled before the game is read.
  EXPECT_EQ(compile_error(R"({"games":[{"id":"a","tagline":"","description":"","cover":"x.gif"}]})"),
            "x.gif: a cover is a .jpg, .png or .webp");
  // The first failure ends compiling: later covers are not read.
  covers.files["b.jpg"] = {1};
  // The first game has no name, so compiling stops before the second game's cover, which does
  // exist, is asked for.
  EXPECT_EQ(compile_error(source({R"({"id":"a"})", game("b", R"(,"cover":"b.jpg")")})), "missing field `name`");
  EXPECT_TRUE(covers.calls.empty());
  // A cover over the limit is hashed and the rest read before the rules run.
  covers.files["big.png"] = std::vector<std::uint8_t>(4'194'305, 7);
  covers.files["fits.png"] = std::vector<std::uint8_t>(4'194'304, 7);
  EXPECT_EQ(compile_error(source({game("fits", R"(,"cover":"fits.png")"), game("big", R"(,"cover":"big.png")"),
                                  game("later", R"(,"cover":"b.jpg")")})),
            "big: a cover is at most 4 MiB");
  EXPECT_EQ(covers.calls, (std::vector<std::string>{"fits.png", "big.png", "b.jpg"}));
}

}  // namespace
