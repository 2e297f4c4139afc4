/*
 * Checks how the platform layer picks the data and temp folders from environment variables, and
 * how it creates a data folder. The look-up tests run through tables of cases, with scoped objects
 * that put the old variables back before the next case. The creation tests work in a temporary
 * folder and look at the returned error and at the mode bits on disk. They tell apart two policies
 * for a folder that already exists: one takes it as it is, the other demands that it be the user's
 * own and closed to others.
 */
#include "platform/data_dirs.h"
#include "tests/support/support.h"

#include <cstdlib>
#include <optional>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

// Sets (or unsets, for nullopt) an environment variable for one test.
class ScopedVariable {
 public:
  // The old value is copied before the change, because setenv and unsetenv can invalidate the
  // pointer getenv returned. An empty string sets the variable to empty; only nullopt removes it.
  ScopedVariable(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedVariable() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; the tests pass string literals.
  const char* name_;
  std::optional<std::string> old_;
};

using TempFolder = test_support::TempDir;

// lstat reports on a link itself, not on its target. The mask drops the file type and keeps the
// permission bits.
mode_t mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0);
  return info.st_mode & 07777;
}

TEST(DataDirs, LocalAppDataFollowsXdgThenHome) {
  struct Case {
    std::optional<std::string> xdg, home;
    std::optional<fs::path> expected;
  };
  // A relative path counts as unset: "relative/data" falls back to /home/u/.local/share, and a
  // relative HOME leaves no folder at all.
  const Case cases[] = {
      {"/x/data", "/home/u", fs::path("/x/data")},
      {"relative/data", "/home/u", fs::path("/home/u/.local/share")},
      {"", "/home/u", fs::path("/home/u/.local/share")},
      {std::nullopt, "/home/u", fs::path("/home/u/.local/share")},
      {std::nullopt, std::nullopt, std::nullopt},
      {std::nullopt, "relative-home", std::nullopt},
  };
  for (const Case& c : cases) {
    ScopedVariable xdg("XDG_DATA_HOME", c.xdg);
    ScopedVariable home("HOME", c.home);
    EXPECT_EQ(platform::local_app_data_dir(), c.expected) << c.xdg.value_or("(unset)") << " " << c.home.value_or("(unset)");
  }
}

TEST(DataDirs, TempFollowsRuntimeDirThenTmpdir) {
  struct Case {
    std::optional<std::string> runtime, tmpdir;
    fs::path expected;
  };
  const Case cases[] = {
      {"/run/user/7", "/var/tmp", "/run/user/7"},
      {std::nullopt, "/var/tmp", "/var/tmp"},
      {"relative", "also-relative", "/tmp"},
      {std::nullopt, std::nullopt, "/tmp"},
  };
  for (const Case& c : cases) {
    ScopedVariable runtime("XDG_RUNTIME_DIR", c.runtime);
    ScopedVariable tmpdir("TMPDIR", c.tmpdir);
    EXPECT_EQ(platform::temp_dir(), c.expected);
  }
}

TEST(DataDirs, CreatesFolderPrivateWithItsParents) {
  TempFolder temp;
  const fs::path dir = temp.path() / "a" / "b" / "Olvane Launcher";
  // Under this mask a plain mkdir with mode 0777 would give 0755, so the 0700 checked below has to
  // come from create_data_dir itself.
  const mode_t old_mask = ::umask(022);
  EXPECT_FALSE(platform::create_data_dir(dir, platform::ExistingDir::any));
  ::umask(old_mask);
  EXPECT_TRUE(fs::is_directory(dir));
  EXPECT_EQ(mode_of(dir), 0700u);
  // Again: an existing folder is fine, and its mode is left alone.
  fs::permissions(dir, fs::perms(0755));
  EXPECT_FALSE(platform::create_data_dir(dir, platform::ExistingDir::any));
  EXPECT_EQ(mode_of(dir), 0755u);
}

TEST(DataDirs, FileInTheWayFails) {
  TempFolder temp;
  {
    // A file where the folder must be.
    const fs::path dir = temp.path() / "Olvane Launcher";
    ASSERT_EQ(std::system(("touch '" + dir.string() + "'").c_str()), 0);
    EXPECT_EQ(platform::create_data_dir(dir, platform::ExistingDir::any), std::errc::file_exists);
    EXPECT_EQ(platform::create_data_dir(dir, platform::ExistingDir::private_to_user), std::errc::file_exists);
  }
  {
    // A file where a parent must be.
    const fs::path parent = temp.path() / "parent";
    ASSERT_EQ(std::system(("touch '" + parent.string() + "'").c_str()), 0);
    // The check asks for some error and leaves open which one.
    EXPECT_TRUE(platform::create_data_dir(parent / "Olvane Launcher", platform::ExistingDir::any));
  }
}

TEST(DataDirs, PrivateModeRefusesFoldersOthersControl) {
  TempFolder temp;
  const fs::path target = temp.path() / "real";
  fs::create_directory(target);
  fs::permissions(target, fs::perms(0700));

  // A link to a private folder is not the folder itself.
  const fs::path link = temp.path() / "link";
  fs::create_directory_symlink(target, link);
  EXPECT_EQ(platform::create_data_dir(link, platform::ExistingDir::private_to_user), std::errc::permission_denied);
  // The same link passes under the looser policy, so the refusal above comes from the policy and
  // not from links as such.
  EXPECT_FALSE(platform::create_data_dir(link, platform::ExistingDir::any));

  // Open to others.
  const fs::path open = temp.path() / "open";
  fs::create_directory(open);
  fs::permissions(open, fs::perms(0755));
  EXPECT_EQ(platform::create_data_dir(open, platform::ExistingDir::private_to_user), std::errc::permission_denied);

  // Someone else's, however private.
  const fs::path foreign = temp.path() / "foreign";
  fs::create_directory(foreign);
  fs::permissions(foreign, fs::perms(0700));
  // Giving a folder to another user takes privilege; without it the test stops here.
  ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
  EXPECT_EQ(platform::create_data_dir(foreign, platform::ExistingDir::private_to_user), std::errc::permission_denied);

  // Ours and private.
  EXPECT_FALSE(platform::create_data_dir(target, platform::ExistingDir::private_to_user));
}

}  // namespace
