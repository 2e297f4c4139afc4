// Whether a game runs: the launched set, and otherwise the executables of
// the running processes that lie in the game's installed version folder,
// re-checked while the game is seen running.
#include "launcher/library/running.h"

#include "launcher/library/library.h"

namespace olvane_launcher {

using launcher_core::Task;

// Answers from shared state whether a game runs, and keeps that state current by scanning
// processes. The launched set comes first; otherwise `scanned` holds false for a game seen running
// and true for one whose latest scan failed, which is not reported as running. can_start_game and
// the watchers both scan and then pass the result to record_running_state, which starts or stops
// the watcher.
bool is_game_running(const LibraryState& state, const std::string& id) {
  if (state.launched.contains(id)) return true;
  if (auto found = state.scanned.find(id); found != state.scanned.end()) return !found->second;
  return false;
}

// The folder is copied out so that the lock is released before the listing is awaited. No install
// gives 0 without listing anything.
Task<std::optional<std::uint64_t>> scan_game_running(SharedLibrary library, std::string id) {
  std::filesystem::path folder;
  {
    auto state = library->lock_state();
    auto install = state->installs.find(id);
    if (install == state->installs.end() || !install->second) co_return std::uint64_t{0};
    folder = library->installer->version_dir(*install->second);
  }
  std::optional<ProcessPaths> listing = co_await list_process_paths(library->processes);
  if (!listing) co_return std::nullopt;
  // A folder without a usable prefix counts as a failed scan, not as 0, which would clear a game
  // seen running.
  std::optional<std::string> prefix = folder_prefix(folder.string());
  if (!prefix) co_return std::nullopt;
  co_return count_under_prefix(**listing, *prefix);
}

Task<RunningCheck> can_start_game(SharedLibrary library, std::string id) {
  {
    auto state = library->lock_state();
    if (state->launched.contains(id)) co_return RunningCheck::Running;
  }
  std::optional<std::uint64_t> scan = co_await scan_game_running(library, id);
  record_running_state(library, id, scan);
  if (!scan) co_return RunningCheck::Unknown;
  co_return *scan == 0 ? RunningCheck::NotRunning : RunningCheck::Running;
}

// For a game neither launched nor in `scanned`, the results 2, none, none, 1, 0 store false, true,
// true, false and then no entry; the second none changes nothing, so four of the five announce.
void record_running_state(SharedLibrary library, const std::string& id, std::optional<std::uint64_t> scan,
                          std::uint64_t watcher) {
  bool changed = false;
  std::optional<launcher_core::CancelToken> stop;
  {
    auto state = library->lock_state();
    if (state->launched.contains(id)) return;
    auto own = state->watchers.find(id);
    // A watcher that was stopped (or replaced) may still finish a scan it
    // had started: its result is stale and must not touch the state.
    if (watcher != 0 && (own == state->watchers.end() || own->second.id != watcher)) return;

    auto entry = state->scanned.find(id);
    const bool present = entry != state->scanned.end();
    // Keeps one watcher per game. The new one is entered under the lock its later checks take, so
    // it finds its own id there.
    auto ensure_watcher = [&] {
      if (state->watchers.contains(id)) return;
      Watcher made;
      made.id = ++state->next_watcher_id;
      state.start_after_unlock(running_watcher(library, id, made.id), made.stop, "olvane_launcher::processes");
      state->watchers.emplace(id, std::move(made));
    };

    if (!scan) {
      // A failed scan of a game not seen running leaves no trace.
      if (present) {
        ensure_watcher();
        if (!entry->second) {
          entry->second = true;
          changed = true;
        }
      }
    } else if (*scan == 0) {
      if (present) {
        state->scanned.erase(entry);
        if (auto found = state->watchers.find(id); found != state->watchers.end()) {
          // The token is copied before the entry goes, so it can be fired once the lock is
          // released.
          stop = found->second.stop;
          state->watchers.erase(found);
        }
        changed = true;
      }
    } else {
      ensure_watcher();
      if (!present || entry->second) {
        state->scanned[id] = false;
        changed = true;
      }
    }
  }
  // Firing only marks the token and posts the task's cancellation.
  if (stop) stop->fire();
  if (changed) library->announce();
}

Task<void> running_watcher(SharedLibrary library, std::string id, std::uint64_t watcher) {
  for (;;) {
    const bool slept = co_await launcher_core::sleep_for(library->recheck_period);
    if (!slept) co_return;
    std::optional<std::uint64_t> scan;
    try {
      scan = co_await scan_game_running(library, id);
    } catch (const boost::system::system_error&) {
      co_return;  // stopped while the listing ran
    }
    record_running_state(library, id, scan, watcher);
    {
      // Ends the loop once this watcher is no longer the game's own, for example after its own
      // scan of 0 removed it.
      auto state = library->lock_state();
      auto own = state->watchers.find(id);
      if (own == state->watchers.end() || own->second.id != watcher) co_return;
    }
  }
}

}  // namespace olvane_launcher
