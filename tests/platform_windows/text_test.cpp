/*
 * Pins down the text and error conversions of the Windows code: UTF-8 to UTF-16 and back, and
 * system error codes to messages and portable conditions. The two directions differ on bad input:
 * to_wide refuses it, while to_utf8 puts a replacement character in its place.
 */
#include <gtest/gtest.h>

#include "platform/error.h"
#include "platform/windows/win_util.h"

namespace {

using platform::windows::to_utf8;
using platform::windows::to_wide;

TEST(WindowsText, ConvertsValidUtf8BothWays) {
  struct Case {
    std::string utf8;
    std::wstring utf16;
  };
  // The four bytes f0 9f 8e ae are U+1F3AE: less 0x10000 that is 0xf3ae, whose top bits 0x3c give
  // d83c and whose low ten bits 0x3ae give dfae. The last case passes its length so that the null
  // byte counts as text.
  const Case cases[] = {
      {"", L""},
      {"plain", L"plain"},
      {"Zo\xc3\xab", L"Zo\u00eb"},
      {"\xe2\x82\xac", L"\u20ac"},
      {"\xf0\x9f\x8e\xae", L"\xd83c\xdfae"},  // one scalar, two UTF-16 units
      {std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
  };
  for (const Case& c : cases) {
    const auto wide = to_wide(c.utf8);
    ASSERT_TRUE(wide.has_value()) << c.utf8;
    EXPECT_EQ(*wide, c.utf16);
    EXPECT_EQ(to_utf8(c.utf16), c.utf8);
  }
}

TEST(WindowsText, RefusesInvalidUtf8) {
  for (const std::string bad : {"\xff", "a\x80", "\xc0\xaf" /* overlong / */, "\xe0\x80\xaf", "\xed\xa0\x80" /* surrogate */,
                                "\xf4\x90\x80\x80" /* past U+10FFFF */, "\xe2\x82" /* cut short */}) {
    EXPECT_FALSE(to_wide(bad).has_value()) << testing::PrintToString(bad);
  }
}

TEST(WindowsText, UnpairedSurrogateBecomesReplacementCharacter) {
  EXPECT_EQ(to_utf8(std::wstring(L"a\xd800z")), "a\xef\xbf\xbdz");
  EXPECT_EQ(to_utf8(std::wstring(1, L'\xdc00')), "\xef\xbf\xbd");
}

TEST(WindowsErrors, TextsComeFromTheSystemWithANumericFallback) {
  const std::string missing = platform::error_text(ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(missing.empty());
  EXPECT_NE(missing.back(), '\n');
  // System messages usually end in a full stop and a line break, which error_text has to strip.
  EXPECT_NE(missing.back(), '.');
  // A code no message table knows.
  EXPECT_EQ(platform::error_text(0x3fff1234), "error 1073680948");
}

TEST(WindowsErrors, CodesCompareEqualToThePortableConditions) {
  using platform::windows::make_error;
  EXPECT_EQ(make_error(ERROR_FILE_NOT_FOUND), std::errc::no_such_file_or_directory);
  EXPECT_EQ(make_error(ERROR_PATH_NOT_FOUND), std::errc::no_such_file_or_directory);
  EXPECT_EQ(make_error(ERROR_DISK_FULL), std::errc::no_space_on_device);
  EXPECT_EQ(make_error(ERROR_ALREADY_EXISTS), std::errc::file_exists);
  // The numbers differ, so the comparison needs a mapping: ERROR_ACCESS_DENIED is 5, EACCES is 13.
  EXPECT_EQ(make_error(ERROR_ACCESS_DENIED), std::errc::permission_denied);
  EXPECT_EQ(make_error(WSAETIMEDOUT), std::errc::timed_out);
  EXPECT_EQ(make_error(WSAECONNREFUSED), std::errc::connection_refused);
  // The number is kept, and a code without a counterpart equals no condition.
  EXPECT_EQ(make_error(ERROR_FILE_NOT_FOUND).value(), 2);
  EXPECT_NE(make_error(ERROR_FILE_NOT_FOUND), std::errc::no_such_process);
  EXPECT_NE(make_error(ERROR_PATH_NOT_FOUND), std::errc::no_such_process);  // errno 3 is not ESRCH here
  EXPECT_FALSE(make_error(ERROR_FILE_NOT_FOUND).message().empty());
}

}  // namespace
