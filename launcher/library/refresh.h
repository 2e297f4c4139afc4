#pragma once
// The catalog load at start and the refresh runs: the signed catalog and
// every native game's release from the release host, with the catalog kept
// on disk as it was received.
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/store_error.h"
#include "core/runtime/runtime.h"
#include "core/schema/catalog.h"
#include "core/schema/platform.h"
#include "core/schema/release.h"
#include "core/signing/signing.h"
#include "core/store/store.h"
#include "launcher/library/shared_outcome.h"

namespace olvane_launcher {

class Library;
using SharedLibrary = std::shared_ptr<Library>;

// The shared handle of one catalog refresh run: every copy completes when
// that run has completed; dropping copies never stops the run.
class RefreshHandle {
 public:
  RefreshHandle() : done_(std::make_shared<SharedOutcome<bool>>()) {}
  launcher_core::Task<void> wait() const;
  bool is_done() const { return done_->is_set(); }
  bool same_run(const RefreshHandle& other) const { return done_ == other.done_; }
  // Marks the run complete; only the run itself calls it.
  void complete() const { done_->set(true); }

 private:
  std::shared_ptr<SharedOutcome<bool>> done_;
};

// The library's one refresh slot: the run in flight, if any, and when the
// last run started. Never locked while the library's state is.
class RefreshSlot {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  // The run in flight, if any.
  std::optional<RefreshHandle> in_flight() const;
  // When the last run started, if one has.
  std::optional<TimePoint> last_start() const;

  // The run in flight, or a new one recorded as started at `now`; `started`
  // tells the caller that the run is new and is its own to start.
  struct Claim {
    RefreshHandle run;
    bool started = false;
  };
  Claim join_or_claim(TimePoint now);

  // Frees the slot when `run` is the one in it.
  void release(const RefreshHandle& run);

 private:
  mutable std::mutex mutex_;
  std::optional<RefreshHandle> run_;
  std::optional<TimePoint> last_start_;
};

// The release target of a native game: its id, channel and platforms.
struct ReleaseTarget {
  std::string id;
  std::string channel;
  std::vector<launcher_core::Platform> platforms;
};

// The outcome of one game's release fetch: a release, none, or an error.
struct ReleaseOutcome {
  std::string id;
  launcher_core::StoreResult<std::optional<launcher_core::Release>> outcome;
};

// A signed catalog envelope opened, read and checked.
launcher_core::StoreResult<launcher_core::Catalog> open_signed_catalog(std::string_view envelope,
                                                                       std::span<const launcher_core::TrustedKey> keys);

std::vector<ReleaseTarget> native_game_targets(const std::vector<launcher_core::CatalogGame>& games);

launcher_core::Task<ReleaseOutcome> fetch_game_release(ReleaseTarget target,
                                                       std::vector<launcher_core::Platform> platforms,
                                                       std::shared_ptr<launcher_core::Store> store);

// The start-up task: the cached catalog, install states and running games,
// then a refresh at once and again `period` after each refresh has ended.
// Never completes.
launcher_core::Task<void> load_library(SharedLibrary library,
                                       std::chrono::milliseconds period = std::chrono::seconds(1800));

// Starts a refresh run unless one is in flight; a handle of the run either
// way. Callable from any thread: the run goes to the library's executor.
RefreshHandle start_refresh(SharedLibrary library);

// Starts a refresh unless the last one started less than 300 s ago; does not
// wait for it. Callable from any thread (the main window calls it when it
// becomes active).
void refresh_if_stale(SharedLibrary library);

// One refresh run; only start_refresh makes them.
launcher_core::Task<void> refresh_catalog(SharedLibrary library, RefreshHandle handle);

}  // namespace olvane_launcher
