/*
 * Tests replacing a file in one step: the content goes to a hidden temporary file in the target's
 * folder, which is then renamed over the target. A reader therefore finds the old or the new
 * content, and a failed write leaves the old one in place. Several tests list the folder
 * afterwards to prove that no temporary file stayed. The last tests put this under strain with a
 * full disk, parallel writers and a writer process killed at random moments.
 */
#include "launcher/shell/write_atomic.h"
#include "tests/support/support.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using olvane_launcher::write_atomic;

using TempFolder = test_support::TempDir;
using test_support::file_or_empty;


// The names in a folder other than the expected ones: leftover temporary files.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

TEST(WriteAtomic, TemporaryName) {
  using olvane_launcher::write_atomic_temporary_name;
  EXPECT_EQ(write_atomic_temporary_name("/d/account.json", 4242, 0), ".account.json.4242.0");
  // The counter here is the largest 64-bit value, so it must be printed unsigned and in full.
  EXPECT_EQ(write_atomic_temporary_name("account.json", 7, 18446744073709551615ull),
            ".account.json.7.18446744073709551615");
  EXPECT_EQ(write_atomic_temporary_name("/d/caf\xc3\xa9", 1, 2), ".caf\xc3\xa9.1.2");
  // The byte FF never occurs in UTF-8, and C0 AF is a forbidden overlong form of the slash. Such
  // names, like the missing one after a final slash, are replaced by "file" in the temporary name
  // only; the target keeps its own.
  EXPECT_EQ(write_atomic_temporary_name("/d/bad\xff", 1, 2), ".file.1.2");
  EXPECT_EQ(write_atomic_temporary_name("/d/over\xc0\xaf", 1, 2), ".file.1.2");
  EXPECT_EQ(write_atomic_temporary_name("/d/", 1, 2), ".file.1.2");
}

TEST(WriteAtomic, WritesWholeContentAndLeavesNothingElse) {
  TempFolder temp;
  struct Case {
    const char* name;
    fs::path target;
    std::string content;
  };
  const Case cases[] = {
      {"empty content", temp.path() / "empty.json", ""},
      {"missing parent folders", temp.path() / "a" / "b" / "c" / "state.json", "{\"x\":1}"},
      {"large content", temp.path() / "large.bin", std::string(3 << 20, 'z')},
      {"name not valid UTF-8", temp.path() / "bad\xff", "bytes"},
  };
  for (const Case& c : cases) {
    auto result = write_atomic(c.target, c.content);
    ASSERT_TRUE(result) << c.name << ": " << result.error().message;
    EXPECT_EQ(file_or_empty(c.target), c.content) << c.name;
    EXPECT_EQ(names_in(c.target.parent_path()).count(c.target.filename().string()), 1u) << c.name;
    for (const std::string& name : names_in(c.target.parent_path())) {
      // None of the targets starts with a dot but temporary names do, so a leading dot gives a
      // leftover away.
      EXPECT_NE(name.rfind(".", 0), 0u) << c.name << ": leftover " << name;
    }
  }
}

TEST(WriteAtomic, ReplacesAndKeepsTheFilePrivate) {
  TempFolder temp;
  const fs::path target = temp.path() / "account.json";
  // Longer than the second text, so overwriting in place without cutting would leave a visible
  // tail.
  ASSERT_TRUE(write_atomic(target, "first, and longer"));
  ASSERT_TRUE(write_atomic(target, "second"));
  EXPECT_EQ(file_or_empty(target), "second");
  EXPECT_EQ(names_in(temp.path()), std::set<std::string>{"account.json"});
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  // The mask removes the file type bits; what remains must be read and write for the owner and
  // nothing for others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(WriteAtomic, RelativeNameGoesToTheCurrentFolder) {
  TempFolder temp;
  const fs::path before = fs::current_path();
  fs::current_path(temp.path());
  auto result = write_atomic("plain.txt", "here");
  // The current folder belongs to the whole process, so it is restored before an assertion can
  // leave the test and the temporary folder is deleted.
  fs::current_path(before);
  ASSERT_TRUE(result);
  EXPECT_EQ(file_or_empty(temp.path() / "plain.txt"), "here");
}

TEST(WriteAtomic, FailuresOfEachStep) {
  TempFolder temp;
  // A file standing where a parent folder must be.
  std::ofstream(temp.path() / "blocker") << "x";
  // A folder standing where the target must be: the rename fails after the
  // temporary file was written.
  fs::create_directories(temp.path() / "folder-target" / "inside");

  struct Case {
    const char* name;
    fs::path target;
    std::string message;
  };
  // The first two targets have no folder to write into and get a message of their own; the other
  // two report the system's text for the step that failed.
  const Case cases[] = {
      {"no parent: root", "/", "no folder"},
      {"no parent: empty path", "", "no folder"},
      {"parent cannot be created", temp.path() / "blocker" / "sub" / "f.json",
       std::make_error_code(std::errc::not_a_directory).message()},
      {"rename over a folder", temp.path() / "folder-target",
       std::make_error_code(std::errc::is_a_directory).message()},
  };
  for (const Case& c : cases) {
    // Taken anew for each case, so that a leftover is blamed on the case that made it.
    const auto before = names_in(temp.path());
    auto result = write_atomic(c.target, "content");
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().message, c.message) << c.name;
    // Nothing created, nothing left behind, the old content untouched.
    EXPECT_EQ(names_in(temp.path()), before) << c.name;
  }
  EXPECT_EQ(file_or_empty(temp.path() / "blocker"), "x");
  EXPECT_TRUE(fs::is_directory(temp.path() / "folder-target" / "inside"));
  // The root error carries no system code.
  EXPECT_FALSE(write_atomic("", "x").error().code);
}

// Leftovers of a killed process that had this process id stand on the next
// temporary names: the write takes further names and succeeds.
TEST(WriteAtomic, TakenTemporaryNamesAreSkipped) {
  TempFolder temp;
  const fs::path target = temp.path() / "account.json";
  const std::uint64_t next = olvane_launcher::write_atomic_next_counter();
  // With this process's own id and the counters from next to next + 4, these are the names the
  // write below would try first.
  for (std::uint64_t n = next; n < next + 5; ++n) {
    std::ofstream(temp.path() / olvane_launcher::write_atomic_temporary_name(target, ::getpid(), n)) << "stale";
  }
  ASSERT_TRUE(write_atomic(target, "fresh"));
  EXPECT_EQ(file_or_empty(target), "fresh");
  // The stale files in the way are gone with the write.
  EXPECT_EQ(names_in(temp.path()), std::set<std::string>{"account.json"});
}

// A full disk: the write fails after the temporary file was made.
TEST(WriteAtomic, FullDiskKeepsTheOldContentAndRemovesTheTemporaryFile) {
  TempFolder temp;
  const fs::path mount_point = temp.path() / "small";
  fs::create_directory(mount_point);
  // Mounting needs privileges that a test run often lacks, so the test is skipped without them.
  if (::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "cannot mount a small tmpfs here";
  }
  const fs::path target = mount_point / "account.json";
  ASSERT_TRUE(write_atomic(target, "old content"));
  // One MiB into a 64 KiB file system: the space runs out while the temporary file is being
  // written, before any rename.
  auto result = write_atomic(target, std::string(1 << 20, 'n'));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, std::errc::no_space_on_device);
  EXPECT_EQ(result.error().message, std::make_error_code(std::errc::no_space_on_device).message());
  EXPECT_EQ(file_or_empty(target), "old content");
  // The partial temporary file has to go too, since it would keep the small disk full.
  EXPECT_EQ(names_in(mount_point), std::set<std::string>{"account.json"});
  ::umount(mount_point.c_str());
}

TEST(WriteAtomic, ConcurrentWritersEachLandWhole) {
  TempFolder temp;
  const fs::path target = temp.path() / "shared.json";
  std::vector<std::thread> writers;
  for (int t = 0; t < 8; ++t) {
    writers.emplace_back([&target, t] {
      // Each thread writes blocks of its own letter, so a mix of two writers would show as two
      // different letters.
      for (int i = 0; i < 50; ++i) EXPECT_TRUE(write_atomic(target, std::string(4096, static_cast<char>('a' + t))));
    });
  }
  for (auto& writer : writers) writer.join();
  const std::string content = file_or_empty(target);
  // Checked first, because an empty file would have no first character to compare with.
  ASSERT_EQ(content.size(), 4096u);
  EXPECT_EQ(content.find_first_not_of(content[0]), std::string::npos);
  EXPECT_EQ(names_in(temp.path()), std::set<std::string>{"shared.json"});
}

// A writer killed at any moment leaves the old or the new content, never a mix
// or a cut; only stray temporary files may stay.
TEST(WriteAtomic, KillNineNeverLeavesAHalfFile) {
  TempFolder temp;
  const fs::path target = temp.path() / "account.json";
  // The two contents differ in letter and in length, 256 and 300 KiB, so both a mix and a cut can
  // be told from a whole file.
  const std::string first(256 << 10, 'a');
  const std::string second(300 << 10, 'b');
  ASSERT_TRUE(write_atomic(target, first));

  // A fixed seed repeats the same delays on every run, though the moment a kill hits still varies.
  std::mt19937 random(12345);
  for (int round = 0; round < 25; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child never leaves this block: it writes until it is killed, or ends with _exit, which
    // skips the destructors that would delete the parent's temporary folder.
    if (child == 0) {
      for (unsigned i = 0;; ++i) {
        // Starts with the second content, as the first is what the parent wrote.
        if (!write_atomic(target, i % 2 == 0 ? second : first)) ::_exit(3);
      }
    }
    // Between 500 and 20499 microseconds, so that kills land at different steps of a write.
    std::this_thread::sleep_for(std::chrono::microseconds(500 + random() % 20000));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child that ended through _exit(3) was not signalled, so a failed write shows up here and
    // not as a kill.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer failed on its own";
    const std::string content = file_or_empty(target);
    ASSERT_TRUE(content == first || content == second) << "round " << round << ": " << content.size() << " bytes";
  }
  for (const std::string& name : names_in(temp.path())) {
    if (name != "account.json") {
      // A killed writer cannot clean up, so strays are accepted, but only under the temporary name
      // of this target.
      EXPECT_EQ(name.rfind(".account.json.", 0), 0u) << name;
    }
  }
}

}  // namespace
