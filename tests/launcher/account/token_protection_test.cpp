// The per-user key file of the token protection and the sealing over it.
#include "launcher/account/token_protection.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/protect.h"

namespace olvane_launcher::account {
namespace {

namespace fs = std::filesystem;

class KeyFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name together give each test a folder of its own, also when
    // several test processes run at once.
    root_ = fs::temp_directory_path() / ("olvane-key-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

unsigned mode_of(const fs::path& path) {
  struct stat info {};
  // lstat does not follow a symbolic link, so the mode is that of the entry itself and not of a
  // link's target.
  EXPECT_EQ(::lstat(path.c_str(), &info), 0);
  // st_mode also holds the file type. The mask leaves the permission, set-id and sticky bits, so a
  // regular file with 0100600 gives 0600.
  return info.st_mode & 07777;
}

TEST_F(KeyFolder, KeyIsMadePrivatelyOnFirstProtectAndReused) {
  const fs::path key = root_ / "config" / "olvane-launcher" / "token.key";
  auto protection = key_file_token_protection(key.string());
  // Without a key file nothing can be opened, so this fails whatever the text is.
  EXPECT_FALSE(protection->unprotect("anything"));
  EXPECT_FALSE(fs::exists(key)) << "reading must not create the key";

  auto sealed = protection->protect("secret-token");
  ASSERT_TRUE(sealed) << sealed.error();
  EXPECT_EQ(fs::file_size(key), 32u);
  EXPECT_EQ(mode_of(key), 0600u);
  // The folders did not exist before, so protect has to make them too, and the one that holds the
  // key is closed to other users.
  EXPECT_EQ(mode_of(key.parent_path()), 0700u);
  EXPECT_EQ(sealed->find("secret-token"), std::string::npos);

  // A later run reads the same key from the file.
  auto later = key_file_token_protection(key.string());
  EXPECT_EQ(later->unprotect(*sealed), "secret-token");
  auto again = later->protect("secret-token");
  ASSERT_TRUE(again);
  EXPECT_NE(*again, *sealed) << "each sealing takes a fresh nonce";
  EXPECT_EQ(protection->unprotect(*again), "secret-token");
}

TEST_F(KeyFolder, DamagedOrForeignKeysDoNotOpen) {
  const fs::path key = root_ / "token.key";
  auto sealed = key_file_token_protection(key.string())->protect("t");
  ASSERT_TRUE(sealed);

  std::string damaged = *sealed;
  // One flipped bit in the last byte is enough: the sealed text is authenticated, so a change is
  // refused instead of giving a wrong token.
  damaged.back() ^= 1;
  EXPECT_FALSE(key_file_token_protection(key.string())->unprotect(damaged));
  EXPECT_FALSE(key_file_token_protection(key.string())->unprotect(sealed->substr(0, 20)));

  // A key file of the wrong size is no key: nothing opens, and the next
  // protect replaces it with a fresh key.
  { std::ofstream(key, std::ios::trunc) << "short"; }
  EXPECT_FALSE(key_file_token_protection(key.string())->unprotect(*sealed));
  auto fresh = key_file_token_protection(key.string());
  ASSERT_TRUE(fresh->protect("t"));
  EXPECT_EQ(fs::file_size(key), 32u);
  // The replaced key is gone for good, and with it whatever was sealed under it; a saved token
  // then has to be obtained again.
  EXPECT_FALSE(fresh->unprotect(*sealed));
}

TEST_F(KeyFolder, RefusesALinkOrAFolderInThePlaceOfTheKey) {
  // The target has the right size of 32 bytes, so the refusal below can only be due to the link
  // and not to the length.
  const fs::path target = root_ / "elsewhere.key";
  { std::ofstream(target) << std::string(32, 'x'); }
  const fs::path link = root_ / "token.key";
  fs::create_symlink(target, link);
  EXPECT_EQ(platform::read_user_key(link.string(), 32).status, platform::UserKey::Status::Failed);
  auto linked = key_file_token_protection(link.string())->protect("t");
  EXPECT_FALSE(linked);

  const fs::path folder = root_ / "folder.key";
  // The inner folder keeps "folder.key" from being empty, so a plain remove could not clear it
  // away to make room for a key.
  fs::create_directories(folder / "inside");
  EXPECT_FALSE(key_file_token_protection(folder.string())->protect("t"));
}

TEST(UserKeyPath, FollowsTheConfigurationFolder) {
  const char* saved_config = std::getenv("XDG_CONFIG_HOME");
  // The value is copied because setenv may invalidate the pointer from getenv. Later the pointer
  // serves only to tell an unset variable from an empty one, so that the end of the test can
  // restore either.
  const std::string restore = saved_config ? saved_config : "";
  ::setenv("XDG_CONFIG_HOME", "/cfg/here", 1);
  EXPECT_EQ(platform::user_key_path(), "/cfg/here/olvane-launcher/token.key");
  ::setenv("XDG_CONFIG_HOME", "relative", 1);
  const char* home = std::getenv("HOME");
  // A relative XDG_CONFIG_HOME is ignored and the path falls back to .config under HOME. This is
  // checked only where HOME is an absolute path.
  if (home != nullptr && home[0] == '/') {
    EXPECT_EQ(platform::user_key_path(), (fs::path(home) / ".config/olvane-launcher/token.key").lexically_normal().string());
  }
  if (saved_config) {
    ::setenv("XDG_CONFIG_HOME", restore.c_str(), 1);
  } else {
    ::unsetenv("XDG_CONFIG_HOME");
  }
}

}  // namespace
}  // namespace olvane_launcher::account
