/*
 * Checks how the library learns that an installed game is running: from its own launches, or from
 * listings of the system's processes. One test runs a real program from the game's version folder
 * and follows it from detection to its end, which a watcher notices. The others drive
 * can_start_game and record_running_state without a game process. In the state, `scanned` maps a
 * game to false when it was seen running and to true when that is unconfirmed, and `watchers`
 * holds the re-check for it.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tests/launcher/library/library_fixture.h"

namespace library_test {

using namespace olvane_launcher;
using launcher_core::InstallState;
using launcher_core::Release;

namespace {

using launcher_core::ReleaseFile;

Release keep_release() {
  return release_of("keep", "1.0", "2026-02-01T00:00:00.000Z", {ReleaseFile{"game", std::string(64, 'a'), 1, true}});
}

// Installs "keep" in the state only (no files) and gives its version folder.
std::filesystem::path mark_installed(LibraryFixture& f) {
  // Kept in a local because the version folder is derived from the same install state. That folder
  // is only named here; a test that needs it has to create it.
  InstallState installed = install_state_of(keep_release());
  auto state = f.library->lock_state();
  state->installs["keep"] = installed;
  return f.installer->version_dir(installed);
}

// The game is started through the platform layer and not by the library, so only a process listing
// can find it.
TEST(RunningCheck, AGameStartedFromItsFolderIsSeenRunningAndItsEndIsSeenByTheReCheck) {
  LibraryFixture f(catalog_of("2026-01-01T00:00:00.000Z", {native_game("keep")}));
  const std::filesystem::path folder = mark_installed(f);
  std::filesystem::create_directories(folder / "bin");
  std::filesystem::copy_file(FAKE_GAME_PATH, folder / "bin" / "game");
  // The fake game keeps running until this file appears, which lets the test decide when it ends.
  const auto go = f.data.path() / "go";
  auto started = platform::start_detached((folder / "bin" / "game").string(),
                                          {(f.data.path() / "record").string(), go.string()}, folder.string());
  ASSERT_TRUE(started.ok) << started.error;

  EXPECT_EQ(f.run(can_start_game(f.library, "keep")), RunningCheck::Running);
  // One change is announced, for going from not running to running; the second check below finds
  // the same and announces none.
  EXPECT_EQ(f.drain_changes(), 1);
  {
    auto state = f.library->lock_state();
    EXPECT_EQ(state->scanned.at("keep"), false);
    EXPECT_TRUE(state->watchers.contains("keep"));
    EXPECT_TRUE(is_game_running(*state, "keep"));
  }
  // A second check while it runs changes nothing that shows.
  EXPECT_EQ(f.run(can_start_game(f.library, "keep")), RunningCheck::Running);
  EXPECT_EQ(f.drain_changes(), 0);

  write_file(go, "");
  // Waiting for the real end first makes sure that a later listing can no longer find the process.
  f.run(wait_for_process_end(started.process));
  // The watcher re-checks in its own time, so the state is polled. The lock is taken anew for each
  // look and released in between, so the watcher can get in to update the state.
  ASSERT_TRUE(eventually([&] {
    auto state = f.library->lock_state();
    return !state->scanned.contains("keep") && !state->watchers.contains("keep");
  }));
  EXPECT_EQ(f.drain_changes(), 1);
  EXPECT_EQ(f.run(can_start_game(f.library, "keep")), RunningCheck::NotRunning);
}

TEST(RunningCheck, NoInstallStateOrALaunchedGameNeedsNoListing) {
  LibraryFixture f(catalog_of("2026-01-01T00:00:00.000Z", {native_game("keep"), native_game("other")}));
  EXPECT_EQ(f.run(can_start_game(f.library, "keep")), RunningCheck::NotRunning);
  {
    auto state = f.library->lock_state();
    state->launched.insert("other");
  }
  EXPECT_EQ(f.run(can_start_game(f.library, "other")), RunningCheck::Running);
  // Both answers came without a process listing: "keep" has no install state, and "other" is
  // already known as launched.
  EXPECT_EQ(f.library->processes->runs_started(), 0u);
  record_running_state(f.library, "other", std::uint64_t{3});  // launched: records change nothing
  auto state = f.library->lock_state();
  EXPECT_FALSE(state->scanned.contains("other"));
  EXPECT_FALSE(state->watchers.contains("other"));
}

TEST(RunningCheck, RecordsFollowTheTableAndAStaleWatcherRecordsNothing) {
  // A long period: the watchers started here never scan during the test.
  LibraryFixture f(catalog_of("2026-01-01T00:00:00.000Z", {native_game("keep")}), std::chrono::hours(1));
  using Scan = std::optional<std::uint64_t>;
  struct Step {
    Scan scan;
    std::optional<bool> after;  // scanned entry after the record
    bool watcher;
    int announced;
  };
  // The steps share one library and build on each other, so their order matters. A failed listing
  // never clears an entry, it only turns false into true; a count of 0 removes entry and watcher.
  // A change is announced only when the entry changes.
  const Step steps[] = {
      {Scan{0}, std::nullopt, false, 0},         // 0, absent: nothing
      {std::nullopt, std::nullopt, false, 0},    // failed, absent: nothing
      {Scan{2}, false, true, 1},                 // seen running
      {Scan{1}, false, true, 0},                 // still running: no news
      {std::nullopt, true, true, 1},             // unconfirmed
      {std::nullopt, true, true, 0},             // still unconfirmed
      {Scan{1}, false, true, 1},                 // seen again
      {Scan{0}, std::nullopt, false, 1},         // gone
  };
  int index = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(index++);
    record_running_state(f.library, "keep", step.scan);
    EXPECT_EQ(f.drain_changes(), step.announced);
    auto state = f.library->lock_state();
    auto entry = state->scanned.find("keep");
    // Turns a missing entry into an empty optional, so that "no entry" and "entry is false" stay
    // different results.
    EXPECT_EQ(entry == state->scanned.end() ? std::optional<bool>() : std::optional<bool>(entry->second), step.after);
    EXPECT_EQ(state->watchers.contains("keep"), step.watcher);
  }

  // The last step removed entry and watcher, so this record creates both again for the stale
  // watcher check.
  record_running_state(f.library, "keep", Scan{1});
  std::uint64_t current = 0;
  {
    auto state = f.library->lock_state();
    current = state->watchers.at("keep").id;
  }
  f.drain_changes();
  // A watcher that was replaced finishes a scan that found nothing: ignored.
  record_running_state(f.library, "keep", Scan{0}, current + 100);
  EXPECT_EQ(f.drain_changes(), 0);
  auto state = f.library->lock_state();
  // Without the id check, a count of 0 would have removed the entry and the watcher, as in the
  // last step of the table.
  EXPECT_EQ(state->scanned.at("keep"), false);
  EXPECT_EQ(state->watchers.at("keep").id, current);
}

}  // namespace
}  // namespace library_test
