/*
 * Checks platform::link_file and platform::link_refused on Windows, with real files in the
 * fixture's folder and with raw Windows error codes. Links must share their content, failures must
 * match the portable std::errc values, and link_refused must pick out those where a copy may still
 * work. The test across volumes runs only under Wine with a /dev/shm folder and is skipped
 * elsewhere.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/file_writer.h"
#include "platform/hard_link.h"
#include "platform/windows/win_util.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;
using platform_test::read_file;
using platform_test::write_file;
using WindowsHardLink = platform_test::TempFolder;

TEST_F(WindowsHardLink, TwoNamesShareOneContentAndEitherOutlivesTheOther) {
  const fs::path first = folder / L"first.bin";
  const fs::path second = folder / L"second.bin";
  write_file(first, "game data");
  ASSERT_FALSE(platform::link_file(first, second));

  std::error_code error;
  {
    // The writer is gone at the end of this block, so its handle is no longer open when the file
    // is read and deleted through the first name.
    platform::FileWriter writer = platform::FileWriter::open(second, platform::FileWriter::Mode::Append, error);
    ASSERT_FALSE(error) << error.message();
    ASSERT_FALSE(writer.write_all(" and more"));
  }
  EXPECT_EQ(read_file(first), "game data and more") << "a link, not a copy";
  ASSERT_TRUE(DeleteFileW(first.c_str()));
  EXPECT_EQ(read_file(second), "game data and more");
}

TEST_F(WindowsHardLink, TakenNameAndMissingSourceAreErrorsButNoRefusal) {
  write_file(folder / L"source.bin", "new");
  write_file(folder / L"taken.bin", "old");
  const std::error_code exists = platform::link_file(folder / L"source.bin", folder / L"taken.bin");
  // Comparing with std::errc goes by meaning, not by number: a Windows code is equal when its
  // category maps it to that condition. The message shows the actual code's text if the mapping
  // fails.
  EXPECT_EQ(exists, std::errc::file_exists) << exists.message();
  EXPECT_FALSE(platform::link_refused(exists));
  // The old content proves that the failed link did not replace the existing file.
  EXPECT_EQ(read_file(folder / L"taken.bin"), "old");

  const std::error_code missing = platform::link_file(folder / L"absent.bin", folder / L"new.bin");
  EXPECT_EQ(missing, std::errc::no_such_file_or_directory) << missing.message();
  EXPECT_FALSE(platform::link_refused(missing));
  EXPECT_FALSE(fs::exists(folder / L"new.bin"));
}

TEST_F(WindowsHardLink, AnotherVolumeIsARefusal) {
  // Under Wine, drive Z: is the Linux root, so a folder on a tmpfs is another
  // volume than the temporary folder of the prefix.
  if (!platform::windows::running_under_wine()) GTEST_SKIP() << "needs a second volume";
  const fs::path other = L"Z:\\dev\\shm";
  if (!fs::is_directory(other)) GTEST_SKIP() << "no /dev/shm";
  write_file(folder / L"source.bin", "game data");
  // This folder is outside the fixture's own and shared by the whole system, so the process id
  // keeps test processes running at the same time from using the same name.
  const fs::path target = other / (L"olvane-link-" + std::to_wstring(GetCurrentProcessId()) + L".bin");
  const std::error_code error = platform::link_file(folder / L"source.bin", target);
  EXPECT_EQ(error, std::errc::cross_device_link) << error.message();
  EXPECT_TRUE(platform::link_refused(error));
  EXPECT_FALSE(fs::exists(target));
}

// Feeds Windows codes through make_error, so the sorting is tested without having to provoke each
// failure on a disk. A full disk or a name already taken would stop a copy too, so those two are
// not refusals.
TEST(WindowsLinkErrors, TooManyLinksAndAnotherDeviceAreRefusals) {
  EXPECT_TRUE(platform::link_refused(platform::windows::make_error(ERROR_TOO_MANY_LINKS)));
  EXPECT_TRUE(platform::link_refused(platform::windows::make_error(ERROR_NOT_SAME_DEVICE)));
  EXPECT_TRUE(platform::link_refused(platform::windows::make_error(ERROR_INVALID_FUNCTION)));
  EXPECT_TRUE(platform::link_refused(platform::windows::make_error(ERROR_ACCESS_DENIED)));
  EXPECT_FALSE(platform::link_refused(platform::windows::make_error(ERROR_DISK_FULL)));
  EXPECT_FALSE(platform::link_refused(platform::windows::make_error(ERROR_ALREADY_EXISTS)));
}

}  // namespace
