/*
 * Checks that platform::file_identity tells a file rewritten in place from its earlier state, even
 * when size and modification time match, and that it reports an error for a folder or a missing
 * path.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "platform/file_identity.h"
#include "support.h"

namespace {

using platform_test::TempFolder;
using platform_test::write_file;

using FileIdentityTest = TempFolder;

platform::FileIdentity identity_of(const std::filesystem::path& path) {
  std::error_code error;
  platform::FileIdentity identity = platform::file_identity(path, error);
  EXPECT_FALSE(error) << error.message();
  return identity;
}

// The same file keeps its identity; rewritten in place with its length and
// modification time kept, its change time moves on; a folder has none.
TEST_F(FileIdentityTest, ShowsAChangeInPlaceWithTheOldTimeRestored) {
  const std::filesystem::path file = folder / "state.json";
  write_file(file, "version 1.0");
  const platform::FileIdentity first = identity_of(file);
  EXPECT_EQ(identity_of(file), first);
  EXPECT_EQ(first.size, 11u);

  const auto old_time = std::filesystem::last_write_time(file);
  // Gives the file system clock time to move on, so the rewrite gets a later change time than the
  // first identity holds.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  {
    // Opening with in and out together does not truncate, so the same file is overwritten with 11
    // bytes again. The stream must close before the old time is put back, or its flush would set a
    // new one.
    std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
    out << "version 1.1";
  }
  std::filesystem::last_write_time(file, old_time);
  const platform::FileIdentity second = identity_of(file);
  EXPECT_EQ(second.file, first.file);
  EXPECT_EQ(second.size, first.size);
  EXPECT_EQ(second.modified_seconds, first.modified_seconds);
  // File, size and modified seconds are equal by now, so the difference has to come from another
  // part of the identity.
  EXPECT_NE(second, first);

  std::error_code error;
  (void)platform::file_identity(folder, error);
  EXPECT_TRUE(error);
  (void)platform::file_identity(folder / "missing", error);
  EXPECT_TRUE(error);
}

}  // namespace
