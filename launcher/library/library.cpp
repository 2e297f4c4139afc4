/*
 * Builds the library's state from its parts, starts background tasks once the state lock is
 * released, decides whether a game has an update to offer, and reads the installed releases back
 * from the installer. The state is reached through a lock that also collects tasks to start;
 * releasing it hands them to the executor. Loading install states takes that lock twice, briefly,
 * to list the games and to store the results, with the slow reading and hashing done in between on
 * the blocking pool.
 */
#include "launcher/library/library.h"

#include <stdexcept>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

namespace olvane_launcher {

using launcher_core::Catalog;
using launcher_core::CatalogGame;
using launcher_core::Release;
using launcher_core::Task;

namespace asio = boost::asio;

namespace {

// Runs before any member is initialised, because the constructor dereferences both senders and the
// pool without checking them.
LibraryParts with_defaults(LibraryParts parts) {
  if (!parts.changed || !parts.ui_requests || parts.blocking_pool == nullptr)
    throw std::invalid_argument("a library needs both UI senders and a blocking pool");
  if (!parts.processes && parts.blocking_pool != nullptr)
    parts.processes = std::make_shared<ProcessLister>(*parts.blocking_pool);
  if (!parts.clock) parts.clock = [] { return std::chrono::steady_clock::now(); };
  return parts;
}

Catalog copy_catalog(const Catalog& catalog) {
  Catalog copy = catalog;
  copy.games.clear();
  copy.games.reserve(catalog.games.size());
  for (const CatalogGame& game : catalog.games) copy.games.push_back(clone_catalog_game(game));
  return copy;
}

}  // namespace

std::string_view library_action_name(LibraryAction action) {
  switch (action) {
    case LibraryAction::Install: return "Install";
    case LibraryAction::Update: return "Update";
    case LibraryAction::Play: return "Play";
    case LibraryAction::Cancel: return "Cancel";
    case LibraryAction::Repair: return "Repair";
    case LibraryAction::Uninstall: return "Uninstall";
    case LibraryAction::Website: return "Website";
    case LibraryAction::Offer: return "Offer";
    case LibraryAction::Waitlist: return "Waitlist";
  }
  // Reached only by a value outside the enumerators, such as 9 cast to the type; a new action
  // needs its own case or it reads as "Install".
  return "Install";
}

std::string_view job_kind_name(JobKind kind) {
  switch (kind) {
    case JobKind::Install: return "Install";
    case JobKind::Update: return "Update";
    case JobKind::Repair: return "Repair";
    case JobKind::Uninstall: return "Uninstall";
  }
  return "Install";
}

// The extra int only tells the two constructors apart; the other one must be given parts that
// with_defaults has already completed.
Library::Library(LibraryParts given)
    : Library(with_defaults(std::move(given)), 0) {}

Library::Library(LibraryParts parts, int)
    : cache_dir(parts.cache_dir),
      platforms(parts.platforms),
      recheck_period(parts.recheck_period),
      store(parts.store),
      installer(parts.installer),
      shipped_covers(parts.shipped_covers),
      changed(*parts.changed),
      ui_requests(*parts.ui_requests),
      account(parts.account),
      executor(parts.executor),
      blocking_pool(*parts.blocking_pool),
      processes(parts.processes),
      clock(parts.clock) {
  // No lock is needed, as nobody else can reach the object while it is being constructed.
  state_.catalog = copy_catalog(parts.shipped_catalog);
}

// The signal carries no data: a receiver has to read the state to learn what changed, so change
// the state before calling this.
void Library::announce() const { changed.send(Unit{}); }

void LockedLibraryState::start_after_unlock(launcher_core::Task<void> task,
                                            std::optional<launcher_core::CancelToken> token, std::string log_target) {
  // Only queued here; the task starts in unlock, so it can take the state lock itself without
  // waiting on its own creator.
  starts_.push_back(Start{std::move(task), std::move(token), std::move(log_target)});
}

// The mutex is released first and the queue emptied before anything starts, so a second call finds
// no lock to release and no task to start twice.
void LockedLibraryState::unlock() {
  if (lock_.owns_lock()) lock_.unlock();
  std::vector<Start> starts = std::move(starts_);
  starts_.clear();
  for (Start& start : starts)
    start_task(executor_, std::move(start.task), std::move(start.token), std::move(start.log_target));
}

void start_task(const boost::asio::any_io_executor& executor, Task<void> task,
                std::optional<launcher_core::CancelToken> token, std::string log_target) {
  // The start itself is posted, so that no step of the task ever runs
  // inside the caller.
  boost::asio::post(executor, [executor, task = std::move(task), token = std::move(token),
                               target = std::move(log_target)]() mutable {
    if (token)
      launcher_core::spawn(executor, std::move(task), *token, target);
    else
      launcher_core::spawn(executor, std::move(task), target);
  });
}

CatalogGame clone_catalog_game(const CatalogGame& game) {
  // The records are plain values: a copy owns every text and list.
  return game;
}

// An entry may exist and be empty, which is what load_install_states stores for a game without a
// usable state, so finding the id is not enough.
bool is_installed(Library& library, const std::string& id) {
  auto state = library.lock_state();
  auto found = state->installs.find(id);
  return found != state->installs.end() && found->second.has_value();
}

// Labels come with the kept values, so this costs two lookups and no copy.
const KeptRelease* offered_update(const LibraryState& state, const std::string& id) {
  // The result points into the state's map, so it may be used only while the lock is held and the
  // entry is left alone.
  auto installed = state.installs.find(id);
  auto latest = state.releases.find(id);
  if (installed == state.installs.end() || !installed->second) return nullptr;
  if (latest == state.releases.end() || !latest->second) return nullptr;
  if (latest->second.facts().label == installed->second.facts().label) return nullptr;
  // An older release is not offered, but an equal time with another label is: with the installed
  // one published at 200, a latest at 150 gives null and one at 200 is offered.
  if (latest->second->published_at < installed->second->release.published_at) return nullptr;
  return &latest->second;
}

// Copies the whole release, file list included, so the result outlives the lock; offered_update
// answers the same question without the copy.
std::optional<Release> update_available(const LibraryState& state, const std::string& id) {
  if (const KeptRelease* offered = offered_update(state, id)) return **offered;
  return std::nullopt;
}

Task<void> load_install_states(SharedLibrary library) {
  std::vector<std::string> ids;
  {
    auto state = library->lock_state();
    for (const CatalogGame& game : state->catalog.games)
      if (game.native) ids.push_back(game.id);
  }
  if (ids.empty()) co_return;
  // Every game's state read in one job of the blocking pool, one after
  // another. Then each state's release rules, its label and its contents
  // index are worked out side by side on the pool, and each of them spreads
  // a large release over the pool's threads too: for a state of 100,000
  // files each is tens of milliseconds of CPU work on one thread, which
  // would hold up the refresh.
  auto read_all = [installer = library->installer, ids] {
    // One entry per id in the same order, empty where nothing was read; the index is all that ties
    // a state to its game from here on.
    std::vector<std::optional<launcher_core::InstallState>> states;
    states.reserve(ids.size());
    for (const std::string& id : ids) states.push_back(installer->read_state_unvalidated(id));
    return states;
  };
  std::vector<KeptInstall> read(ids.size());
  try {
    std::vector<std::optional<launcher_core::InstallState>> states =
        co_await launcher_core::run_blocking(library->blocking_pool, std::move(read_all));
    // The three jobs of a game each write a different field, so they need no lock between them.
    struct Worked {
      bool valid = false;
      std::string label;
      ReleaseFacts facts;
    };
    // Sized once and never resized, since the jobs keep pointers into it and into states.
    std::vector<Worked> worked(states.size());
    const launcher_core::Parallel parallel = launcher_core::parallel_on(library->blocking_pool);
    auto executor = co_await asio::this_coro::executor;
    using Op = decltype(asio::co_spawn(executor, launcher_core::run_blocking(library->blocking_pool, [] {}),
                                       asio::deferred));
    // The jobs' lambdas differ in type, but wrapped this way they become one operation type that
    // fits a single vector. Being deferred, none starts until the group is waited on.
    std::vector<Op> jobs;
    auto add_job = [&](auto job) {
      jobs.push_back(
          asio::co_spawn(executor, launcher_core::run_blocking(library->blocking_pool, std::move(job)), asio::deferred));
    };
    for (std::size_t i = 0; i < states.size(); ++i) {
      // States present, absent and present give six jobs, and the middle entry stays untouched.
      if (!states[i]) continue;
      const launcher_core::Release* release = &states[i]->release;
      Worked* into = &worked[i];
      add_job([release, into, parallel] { into->valid = launcher_core::validate_release(*release, parallel).has_value(); });
      add_job([release, into, parallel] { into->label = launcher_core::release_label(*release, parallel); });
      add_job([release, into, parallel] { into->facts = release_contents(*release, parallel); });
    }
    if (!jobs.empty()) {
      auto group = asio::experimental::make_parallel_group(std::move(jobs));
      // Waits for every job even after one fails, because leaving earlier would destroy the states
      // and results the others still use.
      auto [order, errors] = co_await group.async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
      (void)order;
      // One failed job gives up the whole refresh, and the installs known before stay as they are.
      for (const std::exception_ptr& error : errors)
        if (error) co_return;
    }
    for (std::size_t i = 0; i < states.size(); ++i) {
      // A release that breaks the rules leaves its entry empty, so the game then counts as not
      // installed.
      if (!states[i] || !worked[i].valid) continue;
      // With the label added the facts are complete, and this KeptInstall constructor takes them
      // as given instead of hashing the release again.
      worked[i].facts.label = std::move(worked[i].label);
      read[i] = KeptInstall(std::move(*states[i]), std::move(worked[i].facts));
    }
  } catch (const std::exception&) {
    co_return;
  }
  auto state = library->lock_state();
  // Empty results are stored too, which clears the entry of a game whose state has gone. Only
  // moves happen under the lock.
  for (std::size_t i = 0; i < ids.size(); ++i) state->installs[ids[i]] = std::move(read[i]);
}

}  // namespace olvane_launcher
