// Kept work on real disks: what a failed, cancelled or killed install leaves
// is kept for the next one without blocking the disk, a cancel or an
// action, and the tidy touches nothing outside the folders an install made.
// Small disks are tmpfs mounts; the tests that need one skip where mounts
// are refused.
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <set>

#include <gtest/gtest.h>

#include "core/installer/installer.h"
#include "tests/support/nginx_host.h"
#include "tests/support/release_host.h"
#include "tests/support/support.h"

namespace launcher_core {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::ReleaseFolder;

constexpr std::uint64_t mib = 1 << 20;

std::uint64_t free_bytes(const fs::path& path) {
  struct statvfs st {};
  if (::statvfs(path.c_str(), &st) != 0) return 0;
  return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

// Takes `bytes` of the disk that holds `file`.
void fill(const fs::path& file, std::uint64_t bytes) {
  const int fd = ::open(file.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::posix_fallocate(fd, 0, static_cast<off_t>(bytes)), 0);
  ::close(fd);
}

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(folder, ignored)) names.insert(entry.path().filename().string());
  return names;
}

class KeptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("no_proxy", "*", 1);
    client = *http::Client::create({.user_agent = "OlvaneTest/1", .only_trusted_ca_file = {}});
    store = *Store::create(host.url(), {}, client, runtime.blocking_pool(),
                           {.timeout = 10s, .max_bytes = 1 << 20, .download_stall = 10s});
    games = dir / "games";
    fs::create_directories(games);
  }
  void TearDown() override {
    if (mounted) test_support::run_command({"umount", games.string()});
  }
  // A tmpfs of `size` MiB on the games folder.
  bool mount_small_disk(int size) {
    const std::string option = "size=" + std::to_string(size) + "m";
    if (test_support::run_command({"mount", "-t", "tmpfs", "-o", option, "tmpfs", games.string()},
                                  dir / "mount.txt") != 0) {
      return false;
    }
    mounted = true;
    return true;
  }

  std::unique_ptr<Installer> installer_with(Installer::FreeSpaceQuery query) {
    return std::make_unique<Installer>(games, store, runtime.blocking_pool(), std::move(query));
  }
  template <class T>
  T run(Task<T> task) {
    return block_on(runtime.executor(), std::move(task));
  }
  StoreResult<InstallState> install(Installer& installer, const Release& release, CancelToken token = {}) {
    return run(installer.install(release, [](InstallProgress) {}, token));
  }
  // Takes the object of a file off the host, or puts it back.
  fs::path object_of(const ReleaseFile& file) {
    return folder.root() / ReleaseFolder::object_uri(file.sha256).substr(1);
  }

  Runtime runtime{2, 4};
  test_support::TempDir dir{"olvane-kept"};
  ReleaseFolder folder{dir / "site"};
  test_support::NginxHost host{dir / "site"};
  std::shared_ptr<http::Client> client;
  std::shared_ptr<Store> store;
  fs::path games;
  bool mounted = false;
};

#define NEEDS_SMALL_DISK(size)                                                                     \
  if (!mount_small_disk(size))                                                                     \
  GTEST_SKIP() << "a tmpfs cannot be mounted here (the test needs root and mount rights): " \
               << test_support::read_file(dir / "mount.txt")

// Files kept in downloads go into place by a rename: an install cut short
// resumes on a disk that holds room for the rest, though not for the whole.
TEST_F(KeptTest, AResumeNeedsRoomOnlyForWhatIsNotKept) {
  NEEDS_SMALL_DISK(128);
  const std::string missing = test_support::pattern_bytes(10'000'000, 3);
  const Release release = test_support::make_release(
      "moss", "1.0.0", "2026-01-01T00:00:00Z",
      {folder.add_file("data/a.pak", test_support::pattern_bytes(10'000'000, 1)),
       folder.add_file("data/b.pak", test_support::pattern_bytes(10'000'000, 2)),
       folder.add_file("data/c.pak", missing)});
  fs::remove(object_of(release.files[2]));
  auto installer = installer_with({});
  auto failed = install(*installer, release);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "127.0.0.1 answered 404 for a game file");

  // 20 MB kept; the disk keeps room for the 10 MB still to come and the
  // margin, not for the whole 30 MB.
  fill(games / "other.bin", free_bytes(games) - disk_space_margin - 12 * mib);
  test_support::write_file(object_of(release.files[2]), missing);
  const std::size_t before = host.total_requests();
  auto resumed = install(*installer, release);
  ASSERT_TRUE(resumed) << resumed.error();
  EXPECT_EQ(host.total_requests(), before + 1);

  // Nothing kept: the whole install is measured, in the same sentence.
  ASSERT_TRUE(run(installer->uninstall("moss")));
  fs::remove(games / "other.bin");
  fill(games / "other.bin", free_bytes(games) - disk_space_margin - 12 * mib);
  auto refused = install(*installer, release);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message.starts_with("Not enough disk space: this needs 29 MB and ")) << refused.error();
  EXPECT_TRUE(refused.error().message.ends_with(" MB is free")) << refused.error();
  EXPECT_EQ(refused.error().kind, StoreErrorKind::Files);
}

// An update that fills the disk fails; the game folder then gives the room
// back down to the margin, and keeps what fits above it.
TEST_F(KeptTest, AnUpdateThatFillsTheDiskGivesTheRoomBack) {
  NEEDS_SMALL_DISK(128);
  const Release v1 = test_support::make_release(
      "moss", "1.0.0", "2026-01-01T00:00:00Z",
      {folder.add_file("bin/moss", "moss 1"), folder.add_file("data/a.pak", test_support::pattern_bytes(100'000, 1))});
  std::vector<ReleaseFile> files{folder.add_file("bin/moss", "moss 2")};
  for (int i = 0; i < 10; ++i) {
    files.push_back(folder.add_file("data/" + std::to_string(i), test_support::pattern_bytes(8'000'000, 10 + i)));
  }
  const Release v2 = test_support::make_release("moss", "2.0.0", "2026-02-01T00:00:00Z", files);
  auto installer = installer_with({});
  auto installed = install(*installer, v1);
  ASSERT_TRUE(installed) << installed.error();

  // 70 MiB free; the disk check is told nothing (as when the system cannot
  // say), so the update goes ahead and fills the disk.
  fill(games / "other.bin", free_bytes(games) - disk_space_margin - 6 * mib);
  std::atomic<int> asked{0};
  auto blind = installer_with([&asked](const fs::path& path) -> std::optional<std::uint64_t> {
    if (asked++ == 0) return std::nullopt;
    return free_bytes(path);
  });
  auto failed = install(*blind, v2);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "Could not write the game's files: No space left on device");
  const std::uint64_t left = free_bytes(games);
  std::printf("free after a disk-full failure: %llu bytes (margin %llu)\n", static_cast<unsigned long long>(left),
              static_cast<unsigned long long>(disk_space_margin));
  EXPECT_GE(left, disk_space_margin);
  EXPECT_EQ(run(installer->read_state("moss")), *installed);
  EXPECT_EQ(names_in(games / "moss"), (std::set<std::string>{"downloads", "state.json", "versions"}));
}

// A cancel keeps the staged files by rename: nothing is hashed before
// "Cancelled" is reported, and the next install fetches none of them.
TEST_F(KeptTest, ACancelKeepsStagedFilesWithoutHashingThem) {
  std::vector<ReleaseFile> files;
  for (int i = 0; i < 6; ++i) files.push_back(folder.add_file("data/" + std::to_string(i), test_support::pattern_bytes(300'000, 20 + i)));
  const Release release = test_support::make_release("moss", "1.0.0", "2026-01-01T00:00:00Z", files);
  auto installer = installer_with([](const fs::path&) { return std::nullopt; });
  std::atomic<int> hashed{0};
  installer->set_hashed_hook([&hashed](const fs::path&) { ++hashed; });
  CancelToken token;
  auto progress = [&token](InstallProgress p) {
    if (p.files_done == 4) token.fire();
  };
  auto cancelled = run(installer->install(release, progress, token));
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().kind, StoreErrorKind::Cancelled);
  EXPECT_EQ(hashed.load(), 0);
  EXPECT_GE(names_in(games / "moss" / "downloads").size(), 4u);

  const std::size_t before = host.total_requests();
  auto resumed = install(*installer, release);
  ASSERT_TRUE(resumed) << resumed.error();
  EXPECT_LE(host.total_requests(), before + 2);
  EXPECT_EQ(hashed.load(), 0);
}

// What must still be hashed (a folder a killed run left, of a release no
// longer known) is hashed without the game's lock: an action can start
// meanwhile, and the tidy then leaves the game to it.
TEST_F(KeptTest, TheStartTidyHashesWithoutHoldingTheGame) {
  const fs::path game = games / "moss";
  const std::string a = test_support::pattern_bytes(50'000, 1);
  const std::string b = test_support::pattern_bytes(50'000, 2);
  test_support::write_file(game / "staging-1.0.0-0123456789-abcdef" / "a.pak", a);
  test_support::write_file(game / "staging-1.0.0-0123456789-abcdef" / "b.pak", b);
  fs::create_directories(game / "downloads");
  std::shared_ptr<Installer> installer = installer_with({});
  // An action takes the game while the tidy hashes.
  int hooks = 0;
  bool free_while_hashed = false;
  installer->set_hashed_hook([&](const fs::path&) {
    if (++hooks != 1) return;
    auto lock = installer->lock_game("moss", install_busy_message);
    free_while_hashed = lock.has_value();
  });
  run(tidy_all_games(installer));
  EXPECT_GE(hooks, 1);
  EXPECT_TRUE(free_while_hashed);
  // An operation had the game meanwhile: what the tidy hashed is left to it.
  EXPECT_TRUE(names_in(game / "downloads").empty());
  EXPECT_TRUE(fs::exists(game / "staging-1.0.0-0123456789-abcdef"));
  // The next tidy ends the work.
  installer->set_hashed_hook({});
  run(tidy_all_games(installer));
  EXPECT_EQ(names_in(game / "downloads"),
            (std::set<std::string>{test_support::sha256_of(a) + ".part", test_support::sha256_of(b) + ".part"}));
  EXPECT_EQ(names_in(game), (std::set<std::string>{"downloads"}));
}

// An operation asked for while the start tidy holds the game for a moment
// waits for it instead of failing as busy.
TEST_F(KeptTest, AnOperationAskedForWhileTheStartTidyMovesFilesWaitsForIt) {
  const fs::path game = games / "moss";
  test_support::write_file(game / "staging-1.0.0-0123456789-abcdef" / "a.pak", test_support::pattern_bytes(50'000, 1));
  fs::create_directories(game / "downloads");
  std::shared_ptr<Installer> installer = installer_with({});
  std::promise<StoreResult<void>> uninstalled;
  std::future<StoreResult<void>> result = uninstalled.get_future();
  bool ended_while_held = false;
  installer->set_held_hook([&] {
    auto uninstall = [](std::shared_ptr<Installer> on, std::promise<StoreResult<void>>& done) -> Task<void> {
      done.set_value(co_await on->uninstall("moss"));
    };
    spawn(runtime.executor(), uninstall(installer, uninstalled));
    // Room for the uninstall to run into the held game: it must still be
    // waiting when the hold ends.
    ended_while_held = result.wait_for(std::chrono::seconds(1)) == std::future_status::ready;
  });
  run(tidy_all_games(installer));
  ASSERT_EQ(result.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_FALSE(ended_while_held);
  const StoreResult<void> outcome = result.get();
  EXPECT_TRUE(outcome) << outcome.error().message;
  EXPECT_FALSE(fs::exists(game));
}

// Links out of a game folder are never followed, and folders the launcher
// did not make are left alone.
TEST_F(KeptTest, TheTidyStaysInsideFoldersTheLauncherMade) {
  const fs::path outside = dir / "outside";
  auto old = fs::file_time_type::clock::now() - std::chrono::hours(24 * 30);
  auto plant = [&](const fs::path& at) {
    test_support::write_file(at / "staging-1.0.0-0123456789-abcdef" / "save.dat", "the player's save");
    test_support::write_file(at / "versions" / "1.0.0-0123456789-abcdef" / "mod.pak", "a mod");
    test_support::write_file(at / "old.part", "an old file");
    fs::last_write_time(at / "old.part", old);
  };
  plant(outside);
  // A game folder that is a link; a game whose versions and downloads are
  // links; a folder with no state.json and no downloads.
  fs::create_directory_symlink(outside, games / "linked");
  const fs::path game = games / "moss";
  fs::create_directories(game);
  fs::create_directory_symlink(outside / "versions", game / "versions");
  fs::create_directory_symlink(outside, game / "downloads");
  test_support::write_file(game / "staging-2.0.0-0123456789-abcdef" / "kept.pak", "staged");
  plant(games / "tools");
  fs::remove_all(games / "tools" / "old.part");

  std::shared_ptr<Installer> installer = installer_with({});
  run(tidy_all_games(installer));
  // The tidy of an install of that game (the folder is the user's choice).
  run(installer->tidy(game, std::nullopt));
  EXPECT_EQ(test_support::read_file(outside / "staging-1.0.0-0123456789-abcdef" / "save.dat"), "the player's save");
  EXPECT_EQ(test_support::read_file(outside / "versions" / "1.0.0-0123456789-abcdef" / "mod.pak"), "a mod");
  EXPECT_TRUE(fs::exists(outside / "old.part"));
  EXPECT_EQ(names_in(outside), (std::set<std::string>{"old.part", "staging-1.0.0-0123456789-abcdef", "versions"}));
  EXPECT_TRUE(fs::exists(games / "tools" / "staging-1.0.0-0123456789-abcdef" / "save.dat"));
  EXPECT_TRUE(fs::exists(games / "tools" / "versions" / "1.0.0-0123456789-abcdef" / "mod.pak"));
  // The game's own staging folder goes (downloads being a link, nothing is
  // kept there).
  EXPECT_FALSE(fs::exists(game / "staging-2.0.0-0123456789-abcdef"));
}

// Leftovers whose names are not valid text are tidied like any other, and
// a file written to while it is hashed is not kept under that hash.
TEST_F(KeptTest, OddNamesAreTidiedAndAChangedFileIsNotKept) {
  const fs::path game = games / "moss";
  const std::string staged = test_support::pattern_bytes(30'000, 1);
  const std::string versioned = test_support::pattern_bytes(30'000, 2);
  const std::string changing = test_support::pattern_bytes(30'000, 3);
  test_support::write_file(game / "staging-\xff\xfe" / "a.pak", staged);
  test_support::write_file(game / "versions" / "\xc3(" / "b.pak", versioned);
  test_support::write_file(game / "staging-1.0.0-0123456789-abcdef" / "c.pak", changing);
  fs::create_directories(game / "downloads");
  std::shared_ptr<Installer> installer = installer_with({});
  installer->set_hashed_hook([&](const fs::path& file) {
    if (file.filename() == "c.pak") test_support::write_file(file, changing + "more");
  });
  run(tidy_all_games(installer));
  EXPECT_EQ(names_in(game), (std::set<std::string>{"downloads", "versions"}));
  EXPECT_TRUE(names_in(game / "versions").empty());
  EXPECT_EQ(names_in(game / "downloads"), (std::set<std::string>{test_support::sha256_of(staged) + ".part",
                                                                 test_support::sha256_of(versioned) + ".part"}));
}

}  // namespace
}  // namespace launcher_core
