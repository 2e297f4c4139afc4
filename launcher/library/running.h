#pragma once
// Whether a game runs: the launched set, and otherwise the executables of
// the running processes that lie in the game's installed version folder,
// re-checked while the game is seen running.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/runtime/cancel_token.h"
#include "core/runtime/runtime.h"

namespace olvane_launcher {

class Library;
using SharedLibrary = std::shared_ptr<Library>;
struct LibraryState;

// The answer of can_start_game.
enum class RunningCheck : std::uint8_t { Running = 0, NotRunning = 1, Unknown = 2 };

// The re-check task of a game seen running: firing `stop` cancels the task;
// `id` tells this watcher from a later one of the same game.
struct Watcher {
  launcher_core::CancelToken stop;
  std::uint64_t id = 0;
};

// In the launched set, or seen running by the latest scan; the caller holds
// the lock.
bool is_game_running(const LibraryState& state, const std::string& id);

// How many listed processes run from the game's installed version folder: 0
// without an install state; none when the scan failed.
launcher_core::Task<std::optional<std::uint64_t>> scan_game_running(SharedLibrary library, std::string id);

// The check the actions run before they touch a game; records what it saw.
launcher_core::Task<RunningCheck> can_start_game(SharedLibrary library, std::string id);

// Stores one scan result (and starts or stops the game's watcher).
// `watcher` is the id of the calling watcher, or 0 for every other caller; a
// watcher that is no longer the game's own records nothing.
void record_running_state(SharedLibrary library, const std::string& id, std::optional<std::uint64_t> scan,
                          std::uint64_t watcher = 0);

// The re-check task of a game seen running; ends only when stopped.
launcher_core::Task<void> running_watcher(SharedLibrary library, std::string id, std::uint64_t watcher);

}  // namespace olvane_launcher
