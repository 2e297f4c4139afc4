/*
 * Checks hard links made by platform::link_file on real files, and how platform::link_refused
 * sorts the errors it returns. An error code that tests false means the link was made. A refusal
 * is a failure where copying the file could still work, such as a link across volumes; other
 * failures are not. Each test that touches files works in its own TempDir, and the last test feeds
 * error codes straight to link_refused without touching the disk.
 */
#include <filesystem>
#include <string>
#include <system_error>

#include <sys/mount.h>

#include <gtest/gtest.h>

#include "platform/file_writer.h"
#include "platform/hard_link.h"
#include "tests/support/support.h"

namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

TEST(HardLink, TwoNamesShareOneContentAndEitherOutlivesTheOther) {
  TempDir temp;
  const fs::path first = temp / "first.bin";
  const fs::path second = temp / "versions" / "second.bin";
  write_file(first, "game data");
  fs::create_directory(temp / "versions");
  ASSERT_FALSE(platform::link_file(first, second));
  EXPECT_EQ(fs::hard_link_count(first), 2u);
  EXPECT_TRUE(fs::equivalent(first, second));

  // A write through one name shows through the other: a link, not a copy.
  std::error_code error;
  {
    // Append keeps the nine bytes already there, so the text read back through the other name must
    // hold both parts. The block ends the writer's life before that read.
    platform::FileWriter writer = platform::FileWriter::open(second, platform::FileWriter::Mode::Append, error);
    ASSERT_FALSE(error) << error.message();
    ASSERT_FALSE(writer.write_all(" and more"));
  }
  EXPECT_EQ(read_file(first), "game data and more");

  // Removing a name only lowers the link count, here from 2 to 1; the content stays as long as one
  // name is left.
  fs::remove(first);
  EXPECT_EQ(read_file(second), "game data and more");
  EXPECT_EQ(fs::hard_link_count(second), 1u);
}

// Failures that are not a refusal: copying would not help, the caller reports
// them. A name already there is never replaced.
TEST(HardLink, TakenNameMissingSourceAndMissingFolderAreErrorsButNoRefusal) {
  TempDir temp;
  const fs::path source = temp / "source.bin";
  const fs::path taken = temp / "taken.bin";
  write_file(source, "new");
  write_file(taken, "old");

  const std::error_code exists = platform::link_file(source, taken);
  EXPECT_EQ(exists, std::errc::file_exists);
  EXPECT_FALSE(platform::link_refused(exists));
  EXPECT_EQ(read_file(taken), "old");

  // Both names are in an existing folder, so only the absent source can cause this error. The
  // failed call must not leave the new name behind.
  const std::error_code missing = platform::link_file(temp / "absent.bin", temp / "new.bin");
  EXPECT_EQ(missing, std::errc::no_such_file_or_directory);
  EXPECT_FALSE(platform::link_refused(missing));
  EXPECT_FALSE(fs::exists(temp / "new.bin"));

  // Any error will do here, as long as it is not classed as a refusal.
  const std::error_code no_folder = platform::link_file(source, temp / "no" / "such" / "folder.bin");
  EXPECT_TRUE(no_folder);
  EXPECT_FALSE(platform::link_refused(no_folder));
}

TEST(HardLink, AnotherVolumeIsARefusalAndLeavesNoName) {
  TempDir temp;
  const fs::path mount_point = temp / "other";
  fs::create_directory(mount_point);
  // A fresh tmpfs is a separate file system, which a hard link cannot reach from outside. Mounting
  // usually needs privileges, so the test skips where it fails. The checks after it are EXPECTs,
  // so a failed one still reaches the unmount, which comes before temp is destroyed.
  if (::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here";
  }
  write_file(temp / "source.bin", "game data");
  const std::error_code error = platform::link_file(temp / "source.bin", mount_point / "linked.bin");
  EXPECT_EQ(error, std::errc::cross_device_link);
  EXPECT_TRUE(platform::link_refused(error));
  EXPECT_FALSE(fs::exists(mount_point / "linked.bin"));
  ::umount(mount_point.c_str());
}

TEST(HardLink, RefusalsAreTheFailuresWhereACopyStillWorks) {
  struct Case {
    std::errc error;
    bool refused;
  };
  // The true rows concern the link itself or its permission, so a plain copy may still succeed.
  // With the false rows, such as a full disk or a read-only file system, a copy would meet the
  // same obstacle.
  const Case cases[] = {
      {std::errc::cross_device_link, true},       {std::errc::operation_not_supported, true},
      {std::errc::too_many_links, true},          {std::errc::operation_not_permitted, true},
      {std::errc::permission_denied, true},       {std::errc::no_space_on_device, false},
      {std::errc::read_only_file_system, false},  {std::errc::file_exists, false},
      {std::errc::no_such_file_or_directory, false}, {std::errc::io_error, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::link_refused(std::make_error_code(c.error)), c.refused) << std::make_error_code(c.error).message();
  }
  // An empty error code stands for success, which is no refusal either.
  EXPECT_FALSE(platform::link_refused({}));
}

}  // namespace
