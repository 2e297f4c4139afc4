// The release document: reading, writing and its rules.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/runtime/runtime.h"
#include "core/schema/release.h"
#include "tests/support/rule_failure.h"

using test_support::rule_failure;
namespace {

using launcher_core::parse_release;
using launcher_core::Platform;
using launcher_core::Release;
using launcher_core::ReleaseFile;
using launcher_core::validate_release;
using launcher_core::write_release;

// Each hash is 64 lowercase hex digits and so passes the hash rule. The two differ, which lets a
// comparison of written text show a hash that ended up with the wrong file.
const std::string sha_a(64, 'a');
const std::string sha_b(64, 'b');

// A valid release for linux-x64, as the host would publish it.
std::string release_json(const std::string& replace_key = "", const std::string& with = "") {
  // The order of the rows matters: the joined text is compared byte for byte with what the writer
  // gives, so a row moved here breaks those tests. The second file leaves out `executable`, since
  // a false flag is not written, and its size of 0 covers an empty file.
  std::string members[][2] = {
      {"schema", "1"},
      {"kind", R"("release")"},
      {"game", R"("ember-drift")"},
      {"channel", R"("stable")"},
      {"platform", R"("linux-x64")"},
      {"version", R"("1.4.0")"},
      {"publishedAt", R"("2026-11-07T19:19:56Z")"},
      {"source", R"("ci build 88")"},
      {"launch", R"({"path":"bin/game","args":["--fast"]})"},
      {"files", R"([{"path":"bin/game","sha256":")" + sha_a + R"(","size":10,"executable":true},)"
                R"({"path":"data/a.pak","sha256":")" + sha_b + R"(","size":0}])"},
  };
  std::string text = "{";
  // The default key "" matches no row, so a call without arguments gives the whole sample. The
  // structured binding refers to the local array, so a replaced value lasts for this call only.
  for (auto& [key, value] : members) {
    if (key == replace_key) {
      // A key given without a value drops the member: `release_json("launch")` has no `launch` at
      // all. Leaving before the comma is added keeps the remaining text valid JSON.
      if (with.empty()) continue;
      value = with;
    }
    // The text holds just the opening brace until a member is written, so a size above 1 means
    // that a comma is due.
    if (text.size() > 1) text += ",";
    text += "\"" + key + "\":" + value;
  }
  return text + "}";
}

TEST(ReleaseDocument, ReadsAndWritesBackInTheFixedOrder) {
  // Blanks, line feeds, carriage returns and tabs around the document are accepted; other text
  // after it is an error, as the reader's error cases show.
  auto release = parse_release(" \n" + release_json() + "\r\n\t");
  ASSERT_TRUE(release.has_value()) << release.error();
  EXPECT_EQ(release->game, "ember-drift");
  EXPECT_EQ(release->platform, Platform::LinuxX64);
  EXPECT_EQ(release->published_at.text, "2026-11-07T19:19:56Z");
  EXPECT_EQ(release->source, "ci build 88");
  ASSERT_EQ(release->files.size(), 2u);
  EXPECT_TRUE(release->files[0].executable);
  EXPECT_FALSE(release->files[1].executable);
  // Reading and checking are separate steps. The reader looks at the shape and types of values,
  // and the rules on hashes, paths and counts are applied by `validate_release`, so a document
  // that parses may still be refused here.
  EXPECT_EQ(rule_failure(validate_release(*release)), std::nullopt);
  // The writer's order equals the order the sample is written in; keys the
  // reader skipped and a false flag are not written.
  EXPECT_EQ(write_release(*release), release_json());

  // The same release in the other forms the reader takes: keys in a different order, files and
  // launch as arrays in field order, and the platform as a map from its name to null. `Schema` and
  // `extra` are unknown keys and are skipped. The second file's array stops after its size, which
  // leaves `executable` false. Written back, all of this becomes the sample text again.
  auto shuffled = parse_release(R"({"files":[["bin/game",")" + sha_a + R"(",10,true],["data/a.pak",")" + sha_b +
                                R"(",0]],"launch":["bin/game",["--fast"]],"Schema":2,"extra":{"x":[null]},)"
                                R"("publishedAt":"2026-11-07T19:19:56Z","version":"1.4.0","platform":{"linux-x64":null},)"
                                R"("channel":"stable","game":"ember-drift","kind":"release","schema":1,"source":"ci build 88"})");
  ASSERT_TRUE(shuffled.has_value()) << shuffled.error();
  EXPECT_EQ(write_release(*shuffled), release_json());

  // The whole document may be an array as well, its values matched by place. The null in eighth
  // place stands for the source and must be there, since `launch` and `files` follow it. The
  // writer then leaves `source` out, but still writes the empty `args` list.
  auto array = parse_release(R"([1,"release","ember-drift","stable","linux-x64","1.4.0","2026-11-07T19:19:56Z",null,)"
                             R"(["bin/game",[]],[["bin/game",")" + sha_a + R"(",10,true]]])");
  ASSERT_TRUE(array.has_value()) << array.error();
  EXPECT_FALSE(array->source.has_value());
  EXPECT_EQ(write_release(*array), R"({"schema":1,"kind":"release","game":"ember-drift","channel":"stable",)"
                                   R"("platform":"linux-x64","version":"1.4.0","publishedAt":"2026-11-07T19:19:56Z",)"
                                   R"("launch":{"path":"bin/game","args":[]},"files":[{"path":"bin/game","sha256":")" +
                                       sha_a + R"(","size":10,"executable":true}]})");
}

TEST(ReleaseDocument, WriterEscapesAsTheJsonWriterDoes) {
  // In this raw literal the backslashes are JSON escapes, which the reader decodes to single
  // characters before the writer sees them.
  auto release = parse_release(release_json("source", R"("tab\t quote\" slash/ \u007f \u0001 \u00e9")"));
  ASSERT_TRUE(release.has_value()) << release.error();
  std::string written = write_release(*release);
  EXPECT_NE(written.find(R"("source":"tab\t quote\" slash/ )"
                         "\x7f"
                         R"( \u0001 )"
                         "\xc3\xa9\""),
            std::string::npos)
      << written;
}

TEST(ReleaseDocument, ReaderErrorsNameWhatIsWrongAndWhere) {
  struct Case {
    std::string text;
    std::string error;
  };
  // The names come in the order of the `Platform` values, so adding or moving a platform changes
  // this sentence too.
  const std::string seven =
      "expected one of `darwin-universal`, `darwin-arm64`, `darwin-x64`, `win32-x64`, `win32-arm64`, "
      "`linux-x64`, `linux-arm64`";
  // Most texts are the sample with one member replaced, so that nothing else can cause the error.
  // The `Schema` case cuts the first 12 characters, `{"schema":1,`, and puts a key in capitals
  // there: it is skipped as unknown, and the real one is then missing. The duplicate case cuts the
  // closing brace to add a second `files`. A number written with a fraction or an exponent counts
  // as floating point, so `1e3` is refused as a size although its value is whole.
  const Case cases[] = {
      {release_json("schema", "-1"), "invalid value: integer `-1`, expected u32"},
      {release_json("schema", "1.5"), "invalid type: floating point `1.5`, expected u32"},
      {release_json("schema", R"("1")"), "invalid type: string \"1\", expected u32"},
      {R"({"Schema":1,)" + release_json().substr(12), "missing field `schema`"},
      {release_json().substr(0, release_json().size() - 1) + R"(,"files":[]})",
       "duplicate field `files`"},
      {release_json("launch"), "missing field `launch`"},
      {release_json("platform", R"("Win32-x64")"), "unknown variant `Win32-x64`, " + seven + ""},
      {release_json("publishedAt", R"("2026-11-07 19:19:56Z")"),
       "\"2026-11-07 19:19:56Z\" is not an ISO 8601 time in UTC"},
      {release_json("publishedAt", "20261107"), "invalid type: integer `20261107`, expected an ISO 8601 time in UTC"},
      {release_json("source", "7"), "invalid type: integer `7`, expected a string"},
      {release_json("launch", R"("bin/game")"), "invalid type: string \"bin/game\", expected struct Launch"},
      {release_json("files", "{}"), "invalid type: map, expected a sequence"},
      {release_json("files", R"([{"path":"a","sha256":"b","size":1,"executable":null}])"),
       "invalid type: null, expected a boolean"},
      {release_json("files", R"([{"path":"a","sha256":"b","size":-1}])"),
       "invalid value: integer `-1`, expected u64"},
      {release_json("files", R"([{"path":"a","sha256":"b","size":1e3}])"),
       "invalid type: floating point `1e3`, expected u64"},
      {release_json("files", R"([["a","b"]])"), "invalid length 2, expected struct ReleaseFile with 4 elements"},
      {release_json("files", R"([["a","b",1,true,1]])"), "trailing characters"},
      {release_json("launch", R"(["a"])"), "invalid length 1, expected struct Launch with 2 elements"},
      {R"([1,"release","g","stable","linux-x64","1","2026-11-07T19:19:56Z",null,["a",[]]])",
       "invalid length 9, expected struct Release with 10 elements"},
      // Seven elements read; the optional source is not counted as read.
      {R"([1,"release","g","stable","linux-x64","1","2026-11-07T19:19:56Z"])",
       "invalid length 7, expected struct Release with 10 elements"},
      {R"([1,"release","g","stable","linux-x64","1","2026-11-07T19:19:56Z",null,["a",[]],[],0])",
       "trailing characters"},
      {R"(null)", "invalid type: null, expected struct Release"},
      {release_json() + " {}", "trailing characters"},
      {"", "EOF while parsing a value"},
  };
  for (const Case& c : cases) {
    auto release = parse_release(c.text);
    // The assert ends the test if a text is accepted, so `error()` below is read from a failed
    // result only.
    ASSERT_FALSE(release.has_value()) << c.text;
    EXPECT_EQ(release.error().message, c.error) << c.text;
    // Each failure carries a position, even the one for an empty text. `message` leaves it out,
    // which is why the sentences above have none.
    EXPECT_TRUE(release.error().position.has_value()) << c.text;
  }
  // Positions count lines and the characters within a line.
  auto multiline = parse_release("{\n  \"schema\": 1,\n  \"schema\": 1\n}");
  ASSERT_FALSE(multiline.has_value());
  // Column 10 is the closing quote of the second key: two blanks plus the eight characters of
  // `"schema"`. `text()` is the message with the position added.
  EXPECT_EQ(multiline.error().text(), "duplicate field `schema` at line 3 column 10");
  // Null and a missing key both mean no source.
  EXPECT_FALSE(parse_release(release_json("source", "null"))->source.has_value());
  EXPECT_FALSE(parse_release(release_json("source"))->source.has_value());
}

// The result is used without a check, so the sample must go on parsing. Callers get a release of
// their own to change: linux-x64, with the executable `bin/game` first and `data/a.pak` second.
Release valid_release() { return *parse_release(release_json()); }

// Real threads for the parallel forms, which the tests give pieces of a few
// files so that small releases cross many piece edges.
struct Threads {
  // The pool has to stay declared before `parallel`. Members are built in this order and destroyed
  // in reverse, so the pool exists when `parallel_on` takes it and outlives the object made from
  // it.
  boost::asio::thread_pool pool{4};
  launcher_core::Parallel parallel = launcher_core::parallel_on(pool, 4);
};

TEST(ReleaseDocument, RulesGiveTheFirstBrokenRule) {
  // `change` breaks a valid release in one way, and `sentence` is the failure expected for it, or
  // nothing when the changed release must still pass.
  struct Case {
    const char* name;
    std::function<void(Release&)> change;
    std::optional<std::string> sentence;
  };
  // The defaults hold every rule on a single file, so a case that passes just a path can fail on
  // the path alone. The file is never executable, which the launch cases rely on.
  auto file = [](std::string path, std::string sha = std::string(64, 'c'), std::uint64_t size = 1) {
    return ReleaseFile{std::move(path), std::move(sha), size, false};
  };
  // Limits are tried on both sides where it matters, such as 63 and 64 characters for a game id or
  // 2^52 and 2^52 + 1 bytes for a size. Cases that break two rules pin the order of the checks:
  // `a//b` with the hash `abc` must be refused for its path.
  const Case cases[] = {
      // document kind
      {"schema 2", [](Release& r) { r.schema = 2; }, "it is not a release document of schema 1"},
      {"kind in capitals", [](Release& r) { r.kind = "Release"; }, "it is not a release document of schema 1"},
      // ids
      {"empty game", [](Release& r) { r.game = ""; }, "game id \"\" is not lowercase letters, digits and dashes"},
      {"game of 64", [](Release& r) { r.game = std::string(64, 'a'); },
       "game id \"" + std::string(64, 'a') + "\" is not lowercase letters, digits and dashes"},
      {"game of 63", [](Release& r) { r.game = std::string(63, 'a'); }, std::nullopt},
      {"channel of 33", [](Release& r) { r.channel = std::string(33, 'c'); },
       "channel \"" + std::string(33, 'c') + "\" is not lowercase letters, digits and dashes"},
      {"channel of 32", [](Release& r) { r.channel = std::string(32, 'c'); }, std::nullopt},
      // version
      {"version 1", [](Release& r) { r.version = "1"; }, std::nullopt},
      {"version with build", [](Release& r) { r.version = "1.0.0-beta+5"; }, std::nullopt},
      {"version of 64", [](Release& r) { r.version = std::string(64, 'v'); }, std::nullopt},
      {"version of 65", [](Release& r) { r.version = std::string(65, 'v'); },
       "version \"" + std::string(65, 'v') + "\" is not letters, digits, dots, plus signs and dashes"},
      {"version starting with a dash", [](Release& r) { r.version = "-1"; },
       "version \"-1\" is not letters, digits, dots, plus signs and dashes"},
      {"version with an underscore", [](Release& r) { r.version = "1_0"; },
       "version \"1_0\" is not letters, digits, dots, plus signs and dashes"},
      {"version with an accent", [](Release& r) { r.version = "1.\xc3\xa9"; },
       "version \"1.\xc3\xa9\" is not letters, digits, dots, plus signs and dashes"},
      {"empty version", [](Release& r) { r.version = ""; },
       "version \"\" is not letters, digits, dots, plus signs and dashes"},
      // source and launch arguments
      {"empty source", [](Release& r) { r.source = ""; }, std::nullopt},
      {"source of 200 two-byte characters", [](Release& r) {
         // The sample's own source is cleared first. The loop then makes 200 characters in 400
         // bytes, which pass only if the limit counts characters and not bytes.
         r.source = "";
         for (int i = 0; i < 200; ++i) *r.source += "\xc3\xa9";
       }, std::nullopt},
      {"source of 201", [](Release& r) { r.source = std::string(201, 's'); }, "source is longer than 200 characters"},
      {"64 arguments", [](Release& r) { r.launch.args.assign(64, ""); }, std::nullopt},
      {"65 arguments", [](Release& r) { r.launch.args.assign(65, "a"); }, "launch has more than 64 arguments"},
      {"argument of 1025", [](Release& r) { r.launch.args = {"", std::string(1025, 'x')}; },
       "a launch argument is longer than 1024 characters"},
      // the file list
      {"no files", [](Release& r) { r.files.clear(); }, "a release lists between 1 and 100000 files"},
      {"100001 files", [&](Release& r) {
         for (int i = 0; i < 100'000; ++i) r.files.push_back(file("f/" + std::to_string(i)));
       }, "a release lists between 1 and 100000 files"},
      {"100000 files", [&](Release& r) {
         // The valid release already has two files, so 99,998 more reach exactly 100,000, the
         // largest count allowed.
         for (int i = 0; i < 99'998; ++i) r.files.push_back(file("f/" + std::to_string(i)));
       }, std::nullopt},
      // each file
      {"absolute path", [&](Release& r) { r.files.push_back(file("/etc/x")); }, "\"/etc/x\" is absolute"},
      // Control characters are refused, and shown escaped: no sentence or
      // log line can be forged from a path.
      {"path with a line feed", [&](Release& r) { r.files.push_back(file("x\nERROR forged")); },
       "\"x\\nERROR forged\" contains a character some systems do not allow in a file name"},
      {"path with a NUL", [&](Release& r) { r.files.push_back(file(std::string("a\0b", 3))); },
       "\"a\\0b\" contains a character some systems do not allow in a file name"},
      {"path with a colon", [&](Release& r) { r.files.push_back(file("c:/x")); },
       "\"c:/x\" contains a character some systems do not allow in a file name"},
      {"upper-case hash", [&](Release& r) { r.files.push_back(file("x", std::string(64, 'A'))); },
       "\"" + std::string(64, 'A') + "\" is not a lowercase hex SHA-256"},
      {"short hash", [&](Release& r) { r.files.push_back(file("x", "abc")); }, "\"abc\" is not a lowercase hex SHA-256"},
      {"path before hash", [&](Release& r) { r.files.push_back(file("a//b", "abc")); }, "\"a//b\" has an empty segment"},
      {"size 2^52", [&](Release& r) { r.files.push_back(file("x", sha_a, std::uint64_t{1} << 52)); }, std::nullopt},
      {"size 2^52 + 1", [&](Release& r) { r.files.push_back(file("x", sha_a, (std::uint64_t{1} << 52) + 1)); },
       "4503599627370497 bytes is too large"},
      // the set of files
      {"paths differing in case", [&](Release& r) { r.files.push_back(file("Bin/Game")); },
       "Bin/Game appears twice (letter case is ignored)"},
      {"file and folder", [&](Release& r) { r.files.push_back(file("data/a.pak/x")); },
       "data/a.pak is both a file and a folder"},
      // launch
      {"launch path absolute", [](Release& r) { r.launch.path = "/bin/game"; }, "launch path is absolute"},
      {"launch path not listed", [](Release& r) { r.launch.path = "bin/Game"; },
       "launch path \"bin/Game\" is not a file of the release"},
      {"launch file not executable", [](Release& r) { r.files[0].executable = false; },
       "launch path \"bin/game\" is not executable"},
      {"win32 needs no flag", [](Release& r) {
         // On win32 the launch file passes without the flag; the same change on linux-x64 is
         // refused in the case before.
         r.platform = Platform::Win32X64;
         r.files[0].executable = false;
       }, std::nullopt},
      {"win32 launch lookup is exact", [](Release& r) {
         // Letter case is ignored when looking for paths that appear twice, but the launch path
         // must match a listed file exactly.
         r.platform = Platform::Win32Arm64;
         r.files[0].path = "game.exe";
         r.launch.path = "Game.exe";
       }, "launch path \"Game.exe\" is not a file of the release"},
      {"darwin bundle", [&](Release& r) {
         // On darwin a launch path ending in `.app` names a folder, and a file below it is enough.
         // That file does not have the executable flag, and the release still passes.
         r.platform = Platform::DarwinArm64;
         r.launch.path = "Game.app";
         r.files = {file("Game.app/Contents/MacOS/Game")};
       }, std::nullopt},
      {"darwin bundle without files", [&](Release& r) {
         // The list has a file called `Game.app` but nothing below that name, so the bundle counts
         // as having no files.
         r.platform = Platform::DarwinUniversal;
         r.launch.path = "Game.app";
         r.files = {file("Game.app")};
       }, "launch bundle \"Game.app\" has no files"},
      {"darwin .APP is a file", [&](Release& r) {
         // The ending is compared with its letter case, so `Game.APP` is looked up as an ordinary
         // file. It is found, and the rule it then breaks is the missing flag.
         r.platform = Platform::DarwinX64;
         r.launch.path = "Game.APP";
         r.files = {file("Game.APP")};
       }, "launch path \"Game.APP\" is not executable"},
      {"bundle rule is darwin only", [&](Release& r) {
         // The platform is still the sample's linux-x64, where `Game.app` must itself be a listed
         // file. The file below it does not help.
         r.launch.path = "Game.app";
         r.files = {file("Game.app/x")};
       }, "launch path \"Game.app\" is not a file of the release"},
  };
  // One pool serves all cases, so threads are not started again for each of them.
  Threads threads;
  for (const Case& c : cases) {
    Release release = valid_release();
    c.change(release);
    EXPECT_EQ(rule_failure(validate_release(release)), c.sentence) << c.name;
    // A chunk of 1 cuts even the two files of the sample apart, while 4096 cuts only the cases
    // with very long lists. The sentence must not depend on where the cuts fall.
    for (const std::size_t chunk : {1, 2, 4096})
      EXPECT_EQ(rule_failure(validate_release(release, threads.parallel, chunk)), c.sentence) << c.name << ", " << chunk;
  }
}

// The hash check looks at eight digits at a time: every byte value, at
// every place, is taken or refused as a digit on its own would be.
TEST(ReleaseDocument, Sha256HexIsSixtyFourLowercaseDigits) {
  using launcher_core::check_sha256_hex;
  // Four runs of the 16 digits make the 64 characters needed, and each allowed digit occurs. The
  // two checks after the first try 65 and 63 characters.
  const std::string digits = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  EXPECT_EQ(rule_failure(check_sha256_hex(digits)), std::nullopt);
  EXPECT_EQ(rule_failure(check_sha256_hex(digits + "0")), "\"" + digits + "0\" is not a lowercase hex SHA-256");
  EXPECT_EQ(rule_failure(check_sha256_hex(digits.substr(1))), "\"" + digits.substr(1) + "\" is not a lowercase hex SHA-256");
  for (int c = 0; c < 256; ++c) {
    // Worked out on the int and not on a char, so byte values from 128 up are compared correctly
    // whether or not char is signed.
    const bool digit = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    // Taken eight at a time, 0 and 7 are the two ends of the first group, 8 starts the second, 30
    // lies inside the fourth and 63 ends the last. A digit test that leaks into a neighbouring
    // byte or skips a group's edge shows up here.
    for (const std::size_t at : {0, 7, 8, 30, 63}) {
      std::string text = digits;
      text[at] = static_cast<char>(c);
      EXPECT_EQ(check_sha256_hex(text).has_value(), digit) << c << " at " << at;
    }
  }
}

// Checked in pieces, a release gets the sentence one pass over its list
// gives: the first failing file in list order, and the file-set check only
// once every file passed, naming the same path.
TEST(ReleaseDocument, ParallelChecksNameWhatOnePassNames) {
  struct Case {
    const char* name;
    std::function<void(std::vector<ReleaseFile>&)> change;
    std::optional<std::string> sentence;
  };
  const std::string big = std::to_string((std::uint64_t{1} << 52) + 1);
  // The number in `f[n]` is a place in a list of 14 files, where 0 and 1 come from the sample and
  // 2 to 13 are `pack/2.bin` to `pack/13.bin`. Cases with two faults put them far apart, so that a
  // later piece may finish first and must still not win.
  const Case cases[] = {
      {"all hold", [](auto&) {}, std::nullopt},
      {"a path fails before a later hash", [](auto& f) {
         f[11].sha256 = "abc";
         f[3].path = "pack/a:b";
       }, "\"pack/a:b\" contains a character some systems do not allow in a file name"},
      {"a hash fails before a later path", [](auto& f) {
         f[4].sha256 = "abc";
         f[12].path = "/abs";
       }, "\"abc\" is not a lowercase hex SHA-256"},
      {"a size fails in the last file only", [](auto& f) { f[13].size = (std::uint64_t{1} << 52) + 1; },
       big + " bytes is too large"},
      {"a file's path fails before its hash", [](auto& f) {
         // Three faults at once: file 9 comes before file 13, and within file 9 the path is
         // checked before the hash, so the path is named.
         f[9].path = "a//b";
         f[9].sha256 = "abc";
         f[13].size = (std::uint64_t{1} << 52) + 1;
       }, "\"a//b\" has an empty segment"},
      {"a file fails before a duplicate", [](auto& f) {
         // File 12 repeats `pack/3.bin` in capitals, but file 13 has an empty hash. The
         // single-file failure wins although it comes later in the list, because the set is not
         // looked at until then.
         f[12].path = "PACK/3.BIN";
         f[13].sha256 = "";
       }, "\"\" is not a lowercase hex SHA-256"},
      // The pair met first (3 and 12) repeats later than the pair met
      // second (6 and 8): the first repeated path in list order is named.
      {"duplicates met in different pieces", [](auto& f) {
         // Files 3 and 12 are nine places apart, more than the largest chunk of 5, so they never
         // share a piece. The second pair is complete at place 8 and the first only at 12, which
         // makes `Pair/X` the answer.
         f[3].path = "dup/One";
         f[12].path = "DUP/ONE";
         f[6].path = "pair/x";
         f[8].path = "Pair/X";
       }, "Pair/X appears twice (letter case is ignored)"},
      {"a duplicate by the full lower-case mapping", [](auto& f) {
         // The two names differ only in a capital and a small a with two dots. Lowering just the
         // ASCII letters would leave them different and miss the repeat.
         f[2].path = "\xc3\x84rger";
         f[11].path = "\xc3\xa4rger";
       }, "\xc3\xa4rger appears twice (letter case is ignored)"},
      {"a duplicate wins over an earlier clash", [](auto& f) {
         // File 4 turns `bin/game` into a folder as well as a file, and this comes earlier in the
         // list than the repeat at 13. Repeats are still reported first.
         f[4].path = "bin/game/x";
         f[13].path = "PACK/3.BIN";
       }, "PACK/3.BIN appears twice (letter case is ignored)"},
      // Folders met in order: pack, x, x/y, q. Both x and q are files too;
      // x is met first, though q is listed as a file earlier.
      {"the first clashing folder met", [](auto& f) {
         f[5].path = "x/y/z";
         f[10].path = "x";
         f[7].path = "q/r";
         f[3].path = "q";
       }, "x is both a file and a folder"},
      {"a clash of a deeper folder", [](auto& f) {
         // The clash is found with letter case ignored, and the sentence spells the folder as the
         // path below it does: `deep/er`, not `Deep/Er`.
         f[4].path = "deep/er/file";
         f[12].path = "Deep/Er";
       }, "deep/er is both a file and a folder"},
      {"a clash of a folder many paths in a row share", [](auto& f) {
         // Seven neighbouring files share the folder `m/n`, more than any chunk holds, so the run
         // is always cut. Work saved by remembering the previous file's folder must not lose the
         // clash at a cut.
         for (int i = 5; i <= 11; ++i) f[i].path = "m/n/" + std::to_string(i);
         f[13].path = "M/N";
       }, "m/n is both a file and a folder"},
      {"a clash only in the last piece", [](auto& f) { f[13].path = "pack/2.bin/x"; },
       "pack/2.bin is both a file and a folder"},
      {"no clash between ab and a/b", [](auto& f) {
         // Without their separators both paths read `ab`, so this fails if a folder is compared by
         // its letters alone. The folder here is `a`, which no file is called.
         f[6].path = "ab";
         f[7].path = "a/b";
       }, std::nullopt},
  };
  Threads threads;
  for (const Case& c : cases) {
    Release release = valid_release();
    // Twelve files join the sample's two, each at the place its name gives. The total of 14
    // divides evenly by neither 3 nor 5, so those chunks leave a shorter last piece.
    for (int i = 2; i < 14; ++i)
      release.files.push_back(ReleaseFile{"pack/" + std::to_string(i) + ".bin", std::string(64, 'c'), 1, false});
    c.change(release.files);
    // The single pass is asserted first, since comparing the parallel results with a wrong
    // sentence would say nothing about the pieces.
    ASSERT_EQ(rule_failure(validate_release(release)), c.sentence) << c.name;
    for (const std::size_t chunk : {1, 2, 3, 5})
      EXPECT_EQ(rule_failure(validate_release(release, threads.parallel, chunk)), c.sentence) << c.name << ", " << chunk;
  }
}

// The compact text written in pieces on several threads is the text written
// in one go, whatever falls on a piece's edge.
TEST(ReleaseDocument, ParallelWriterGivesTheSameText) {
  Release release = valid_release();
  release.launch.args = {"--name=\"a b\"", "c:\\x"};
  // Several of these would fail the path rules, but the writer does not check them, so they can be
  // used to reach its escapes. They cover quotes, backslashes, control characters and letters of
  // two and three bytes. The last has 18 plain bytes before its quote, for a writer that copies
  // plain runs in blocks.
  const char* paths[] = {"a\"b", "back\\slash", "line\nfeed", "caf\xc3\xa9/\xe2\x82\xac.txt", "nul\x01\x1f",
                         "plain/path.bin", "tab\there", "sixteen-safe-bytes\"/x"};
  // Sizes run from 0 to 7000021, giving numbers of different lengths, and the flag is set for
  // places 0, 3 and 6, so files with and without `executable` meet at the edges.
  for (std::size_t i = 0; i < std::size(paths); ++i)
    release.files.push_back(ReleaseFile{paths[i], std::string(64, 'd'), i * 1000003, i % 3 == 0});
  Threads threads;
  for (const bool with_source : {true, false}) {
    // The reset lasts, so the round with a source has to come first.
    if (!with_source) release.source.reset();
    const std::string whole = write_release(release);
    // With ten files in the release, a chunk of 64 puts all of them in one piece, while the
    // smaller ones cut the list between files.
    for (const std::size_t chunk : {1, 2, 3, 4, 64}) {
      std::string pieces;
      // The sink appends without a lock, in the order of the calls. It relies on the writer
      // handing over the pieces one at a time, first to last, and it copies each one before
      // returning.
      write_release(release, threads.parallel, [&](std::string_view piece) { pieces += piece; }, chunk);
      EXPECT_EQ(pieces, whole) << chunk;
    }
  }
}

}  // namespace
