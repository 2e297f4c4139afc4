/*
 * Checks the rules for the paths of a release at three levels: one path alone, a whole set of
 * paths, and a path joined to a root folder. The first two give the sentence of the broken rule or
 * none, which `rule_failure` turns into an optional string for the tables. Joining applies the
 * rules for one path first and puts the quoted path in front of the same reason. Many rows break
 * more than one rule on purpose, so the order of the checks is tested along with the checks.
 */
#include "core/runtime/runtime.h"
#include "core/schema/release_path.h"
#include "tests/support/rule_failure.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

using test_support::rule_failure;
using launcher_core::check_release_file_set;
using launcher_core::check_release_path;
using launcher_core::place_release_path;
using launcher_core::StoreErrorKind;

namespace {

// Repeats a piece of text, not a single character, so that whole segments and characters of
// several bytes can be stacked up to an exact length.
std::string repeat(std::string_view piece, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += piece;
  return out;
}

const std::string bad_char = "contains a character some systems do not allow in a file name";

}  // namespace

// The rules for the whole path, such as length, normal form and characters, come before those for
// its segments, which are taken from left to right.
TEST(ReleasePath, EachRuleInOrder) {
  // Four bytes in UTF-8 but two units in UTF-16, so a limit counted in bytes or in code points
  // would give another answer.
  const std::string emoji = "\xf0\x9f\x98\x80";  // two UTF-16 units
  struct Case {
    std::string path;
    std::optional<std::string> reason;
  };
  // Five folders of 200 letters with their slashes are 5 * 201 = 1005 units, so 19 more make 1024
  // and pass, and 20 more fail. With emoji a folder is again 100 * 2 + 1 = 201 units. For one
  // segment, 127 emoji and a letter are 255 units and 128 emoji are 256. Bytes that are not valid
  // UTF-8 get the normal form message.
  const std::vector<Case> cases = {
      {"bin/game.exe", std::nullopt},
      {"game", std::nullopt},
      {".gitignore", std::nullopt},
      {"a/.hidden", std::nullopt},
      {"caf\xc3\xa9/\xc2\x85name", std::nullopt},  // a C1 control is not refused
      {"", "is empty"},
      // Length in UTF-16 units, over the whole path.
      {repeat(repeat("a", 200) + "/", 5) + repeat("a", 19), std::nullopt},
      {repeat(repeat("a", 200) + "/", 5) + repeat("a", 20), "is longer than 1024 characters"},
      {repeat(repeat(emoji, 100) + "/", 5) + repeat(emoji, 9) + "a", std::nullopt},
      {repeat(repeat(emoji, 100) + "/", 5) + repeat(emoji, 10), "is longer than 1024 characters"},
      {"e\xcc\x81.txt", "is not in Unicode normal form C"},
      {"\xc3\xa9.txt", std::nullopt},
      {"a\xff", "is not in Unicode normal form C"},
      {"C:/game.exe", bad_char},
      {"bin\\game.exe", bad_char},
      {"a\tb", bad_char},
      {"a\x7f", bad_char},
      {"what?", bad_char},
      {"a|b", bad_char},
      {"a\"b", bad_char},
      {"a<b>", bad_char},
      {"a*", bad_char},
      {"/C:/x", bad_char},  // the character rule comes before the absolute rule
      {"/bin/game", "is absolute"},
      {"a/./b", "has a . or .. segment"},
      {"a/../b", "has a . or .. segment"},
      {"..", "has a . or .. segment"},
      {"a//b", "has an empty segment"},
      {"a/", "has an empty segment"},
      {"a/" + repeat("s", 255), std::nullopt},
      {"a/" + repeat("s", 256), "has a segment longer than 255 characters"},
      {repeat(emoji, 127) + "a", std::nullopt},
      {repeat(emoji, 128), "has a segment longer than 255 characters"},
      {"a/b ", "has a segment ending in a dot or a space"},
      {"a./b", "has a segment ending in a dot or a space"},
      {"con.", "has a segment ending in a dot or a space"},
      {"x/../y/", "has a . or .. segment"},  // the first failing segment decides
  };
  for (const auto& c : cases) EXPECT_EQ(rule_failure(check_release_path(c.path)), c.reason) << c.path;
}

// Letter case does not matter, and neither does what follows the first dot, as `Aux.tar.gz` shows.
// The superscript digits one, two and three count as digits after `com` and `lpt`. The sentence
// quotes the whole segment as it was written.
TEST(ReleasePath, ReservedWindowsNames) {
  for (const char* reserved : {"CON", "con.txt", "Aux.tar.gz", "prn", "NUL.x", "com1", "LPT9.log", "com0",
                               "com\xc2\xb2", "lpt\xc2\xb9.dll", "COM\xc2\xb3"}) {
    EXPECT_EQ(rule_failure(check_release_path(std::string("data/") + reserved)),
              std::string("uses the reserved Windows name ") + reserved);
    // As a folder, first or in the middle.
    EXPECT_EQ(rule_failure(check_release_path(std::string(reserved) + "/x")),
              std::string("uses the reserved Windows name ") + reserved);
    EXPECT_EQ(rule_failure(check_release_path(std::string("a.b/") + reserved + "/x.y")),
              std::string("uses the reserved Windows name ") + reserved);
  }
  // Near misses: two digits, no digit, a letter or an accent in place of the digit, and names that
  // only begin or end with a reserved one.
  for (const char* allowed : {"com10", "console", "com", "xcon", "lpt", "comx", "com\xc2\xb4", "nul-x", "con-1.txt"})
    EXPECT_EQ(rule_failure(check_release_path(allowed)), std::nullopt) << allowed;
}

// A duplicate is named as the later entry spells it, while a clash between file and folder is
// named in lower case.
TEST(ReleaseFileSet, DuplicatesIgnoringCaseAndFileFolderClashes) {
  using Paths = std::vector<std::string>;
  struct Case {
    Paths paths;
    std::optional<std::string> sentence;
  };
  const std::vector<Case> cases = {
      {{}, std::nullopt},
      {{"bin/game", "bin/data", "readme"}, std::nullopt},
      {{"a/Readme.txt", "A/README.TXT"}, "A/README.TXT appears twice (letter case is ignored)"},
      {{"bin", "Bin/tool.exe"}, "bin is both a file and a folder"},
      {{"a/b/c", "A/B"}, "a/b is both a file and a folder"},
      // Several clashes: the first folder of the first clashing path is named.
      {{"q", "x/y/z", "x/y", "x"}, "x is both a file and a folder"},
      // A duplicate wins over a clash, wherever it is in the list.
      {{"bin", "bin/x", "z", "Z"}, "Z appears twice (letter case is ignored)"},
      // Letter case through the full mapping: U+0130 lowers to "i" + U+0307.
      {{"\xc4\xb0.txt", "i\xcc\x87.txt"}, "i\xcc\x87.txt appears twice (letter case is ignored)"},
      {{"\xc3\x84rger", "\xc3\xa4rger"}, "\xc3\xa4rger appears twice (letter case is ignored)"},
      {{"ab", "a/b"}, std::nullopt},
      // Capitals are lowered eight bytes at a time: every capital at every
      // place, and the bytes beside the range ("@[" and "`{") left alone.
      {{"Game/ABCDEFGHIJKLMNOPQRSTUVWXYZ", "game/abcdefghijklmnopqrstuvwxyz"},
       "game/abcdefghijklmnopqrstuvwxyz appears twice (letter case is ignored)"},
      {{"Pack/@[-file.bin", "pack/`[-file.bin", "pack/@{-file.bin"}, std::nullopt},
      {{"Pack/\xc3\x84-long-name.bin", "pack/\xc3\xa4-LONG-NAME.BIN"},
       "pack/\xc3\xa4-LONG-NAME.BIN appears twice (letter case is ignored)"},
  };
  // Declared before `parallel`, which is built on it, so the pool is destroyed last.
  boost::asio::thread_pool pool(4);
  const launcher_core::Parallel parallel = launcher_core::parallel_on(pool, 4);
  for (const auto& c : cases) {
    EXPECT_EQ(rule_failure(check_release_file_set(c.paths)), c.sentence);
    // The views borrow from the strings of the row, which stay in place during the call.
    const std::vector<std::string_view> views(c.paths.begin(), c.paths.end());
    // The work on several threads has to name the same path as the plain call, so the answer may
    // not depend on which thread finishes first.
    EXPECT_EQ(rule_failure(check_release_file_set(views, parallel, 1)), c.sentence);
  }
  const std::vector<std::string_view> views = {"x/y", "X"};
  EXPECT_EQ(rule_failure(check_release_file_set(views)), "x is both a file and a folder");
}

TEST(PlaceReleasePath, JoinsInsideTheRoot) {
  const auto placed = place_release_path("/games/demo/versions/build", "bin/game.exe");
  ASSERT_TRUE(placed);
  EXPECT_EQ(*placed, std::filesystem::path("/games/demo/versions/build/bin/game.exe"));

  // A slash at the end of the root must not lead to a doubled or missing separator.
  const auto trailing = place_release_path("/games/demo/", "game");
  ASSERT_TRUE(trailing);
  EXPECT_EQ(*trailing, std::filesystem::path("/games/demo/game"));

  const auto relative = place_release_path("versions/b", "a/\xc3\xa9");
  ASSERT_TRUE(relative);
  // A relative root is resolved against the current directory, so the result is absolute.
  EXPECT_EQ(*relative, std::filesystem::current_path() / "versions" / "b" / "a" / "\xc3\xa9");

  // The dots in the root are folded away. They are allowed there, whereas in the release path they
  // are refused.
  const auto dotted = place_release_path("/games/x/../y/.", "f");
  ASSERT_TRUE(dotted);
  EXPECT_EQ(*dotted, std::filesystem::path("/games/y/f"));
}

TEST(PlaceReleasePath, RefusesWithTheQuotedPath) {
  const auto bad = place_release_path("/games", "a/../../etc/passwd");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, StoreErrorKind::Refused);
  // The refused path is quoted in full, although its second segment already decides.
  EXPECT_EQ(bad.error().message, "Release path \"a/../../etc/passwd\" has a . or .. segment");

  const auto tab = place_release_path("/games", "a\tb");
  ASSERT_FALSE(tab);
  // The tab is written as a backslash and a `t` in the message, so a control character does not
  // reach the output.
  EXPECT_EQ(tab.error().message, "Release path \"a\\tb\" " + bad_char);

  // The release path itself is fine here. The failure comes from the empty root, and the message
  // ends with the system's text for it.
  const auto no_root = place_release_path("", "bin/game.exe");
  ASSERT_FALSE(no_root);
  EXPECT_EQ(no_root.error().kind, StoreErrorKind::Refused);
  EXPECT_EQ(no_root.error().message, "Release path \"bin/game.exe\" has no place: Invalid argument");
}
