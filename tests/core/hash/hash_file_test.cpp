/*
 * Compares file hashing with the in-memory hash for sizes around the read buffer, then checks
 * which error comes back for a fired token, a missing file and a folder. The fixture gives each
 * test a folder of its own and removes it afterwards.
 */
#include "core/hash/hash.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>
#include <unistd.h>

using launcher_core::CancelToken;
using launcher_core::hash_file;
using launcher_core::sha256_hex;

namespace {

class HashFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep test processes running side by side out of each
    // other's folders. Clearing the folder first covers leftovers of an earlier process with the
    // same id.
    dir_ = std::filesystem::temp_directory_path() /
           ("olvane-hash-file-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path write(const std::string& name, const std::string& content) {
    const auto path = dir_ / name;
    // The stream is a temporary, so it is flushed and closed when this statement ends, before a
    // caller can hash the path.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  std::filesystem::path dir_;
};

std::string random_bytes(std::size_t size) {
  // The fixed seed gives the same bytes on each run, so a failing size can be repeated.
  std::mt19937 generator(42);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(generator());
  return out;
}

}  // namespace

TEST_F(HashFile, HashesWholeContentAcrossBufferBoundaries) {
  const std::size_t mib = launcher_core::hash_file_buffer_size;
  // The last size fills the buffer three times and leaves a tail of 17 bytes.
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, mib - 1, mib, mib + 1, 3 * mib + 17}) {
    const std::string content = random_bytes(size);
    const auto path = write("f" + std::to_string(size), content);
    const auto hashed = hash_file(path);
    ASSERT_TRUE(hashed) << size << ": " << hashed.error().message();
    EXPECT_EQ(*hashed, sha256_hex(content)) << size;
    CancelToken idle;
    EXPECT_EQ(*hash_file(path, &idle), sha256_hex(content)) << size;
  }
  EXPECT_EQ(*hash_file(write("empty", "")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST_F(HashFile, FiredTokenStopsBeforeReadingButNotBeforeOpening) {
  CancelToken token;
  token.fire();
  const auto small = hash_file(write("small", "abc"), &token);
  ASSERT_FALSE(small);
  EXPECT_EQ(small.error(), std::errc::interrupted);
  // An empty file still needs the read that finds the end, so it is stopped too.
  const auto empty = hash_file(write("empty", ""), &token);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), std::errc::interrupted);
  // A child of the fired token is fired as well.
  const CancelToken child = token.child();
  EXPECT_EQ(hash_file(write("c", "x"), &child).error(), std::errc::interrupted);

  // The open comes before the first look at the token, so the missing file is reported rather than
  // the interruption.
  const auto missing = hash_file(dir_ / "missing", &token);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
}

TEST_F(HashFile, OpenAndReadErrorsComeBackUnchanged) {
  const auto missing = hash_file(dir_ / "nope" / "file");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
  // A folder opens for reading on POSIX but its first read fails.
  const auto folder = hash_file(dir_);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), std::errc::is_a_directory);
}
