/*
 * Checks how paths are made absolute, converted from and to UTF-8, and put into the long form that
 * Windows needs past its classic limit, and that the program knows its own path and process id.
 * The path functions work on the text alone, so most paths used here need not exist.
 */
#include <gtest/gtest.h>

#include "platform/exe_path.h"
#include "platform/full_path.h"
#include "platform/paths.h"
#include "platform/windows/win_util.h"
#include "support.h"

namespace {

std::wstring current_folder() {
  wchar_t folder[MAX_PATH];
  const DWORD length = GetCurrentDirectoryW(MAX_PATH, folder);
  std::wstring text(folder, length);
  // Only a drive's root comes back with a backslash at the end. Without this, "C:\" plus
  // "\relative" would give two in a row.
  if (!text.empty() && text.back() == L'\\') text.pop_back();
  return text;
}

TEST(WindowsPaths, MakeAbsoluteResolvesDotsAndSlashesAsText) {
  const std::wstring here = current_folder();
  struct Case {
    std::wstring given;
    std::wstring expected;
  };
  // Trailing separators go, except in "C:\", where the backslash is what makes it the root.
  const Case cases[] = {
      {L"C:\\games\\a\\..\\b\\.\\c", L"C:\\games\\b\\c"},
      {L"C:/games/x/", L"C:\\games\\x"},
      {L"C:\\games\\x\\\\", L"C:\\games\\x"},
      {L"C:\\", L"C:\\"},
      {L"relative\\never-made", here + L"\\relative\\never-made"},
      {L"\\\\server\\share\\dir\\..\\f", L"\\\\server\\share\\f"},
  };
  for (const Case& c : cases) {
    std::error_code error;
    const auto absolute = platform::make_absolute(c.given, error);
    EXPECT_FALSE(error) << error.message();
    EXPECT_EQ(absolute.native(), c.expected) << platform::windows::to_utf8(c.given);
  }
}

TEST(WindowsPaths, MakeAbsoluteRefusesAnEmptyPath) {
  std::error_code error;
  EXPECT_TRUE(platform::make_absolute({}, error).empty());
  EXPECT_EQ(error, std::errc::invalid_argument);
}

TEST(WindowsPaths, FullPathTakesAndGivesUtf8) {
  EXPECT_EQ(platform::full_path("C:/Users/Zo\xc3\xab/Games/../AppData"), "C:\\Users\\Zo\xc3\xab\\AppData");
  EXPECT_FALSE(platform::full_path("").has_value());
  // The byte 0xFF never occurs in UTF-8, so the conversion must fail and not put in a replacement
  // character.
  EXPECT_FALSE(platform::full_path("C:\\bad\xff").has_value());
}

TEST(WindowsPaths, SystemPathAddsTheLongPathPrefixOnlyWhenNeeded) {
  using platform::windows::system_path;
  EXPECT_EQ(system_path(L"C:\\short\\..\\name"), L"C:\\name");
  const std::wstring long_name = L"C:\\" + std::wstring(300, L'x');
  EXPECT_EQ(system_path(long_name), L"\\\\?\\" + long_name);
  // For a share, the prefix takes the place of the two leading backslashes: `\\server` becomes
  // `\\?\UNC\server`.
  EXPECT_EQ(system_path(L"\\\\server\\share\\" + std::wstring(300, L'y')),
            L"\\\\?\\UNC\\server\\share\\" + std::wstring(300, L'y'));
  EXPECT_EQ(system_path(L"\\\\?\\C:\\already"), L"\\\\?\\C:\\already");
}

TEST(WindowsProcess, ExecutablePathAndId) {
  const auto& path = platform::executable_path();
  ASSERT_TRUE(path.has_value());
  EXPECT_TRUE(path->is_absolute());
  EXPECT_EQ(path->filename().native(), L"platform_windows_tests.exe");
  EXPECT_TRUE(std::filesystem::exists(*path));
  // Comparing addresses shows that both calls return the same stored object, so a reference to it
  // can be kept.
  EXPECT_EQ(&platform::executable_path(), &path) << "asked once, then kept";
  EXPECT_EQ(platform::current_process_id(), GetCurrentProcessId());
}

}  // namespace
