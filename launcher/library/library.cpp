/*
 * Sets up the library's state and holds small pieces used around it: names for actions and jobs,
 * the change announcement and the rule for offering an update. Construction checks and completes
 * the given parts before a member is built from them. Tasks queued on a LockedLibraryState wait
 * until its lock is released, then go through start_task, which posts them to the executor. The
 * update rule reads only the state passed to it and takes no lock itself.
 */
#include "launcher/library/library.h"


#include <stdexcept>

#include <boost/asio/co_spawn.hpp>
#include <fmt/format.h>

namespace olvane_launcher {

using launcher_core::Catalog;
using launcher_core::CatalogGame;
using launcher_core::Release;
using launcher_core::Task;

namespace asio = boost::asio;

namespace {

LibraryParts with_defaults(LibraryParts parts) {
  // The constructor dereferences these three while initialising its members, so they have to be
  // refused before that point.
  if (!parts.changed || !parts.ui_requests || parts.blocking_pool == nullptr)
    throw std::invalid_argument("a library needs both UI senders and a blocking pool");
  if (!parts.processes && parts.blocking_pool != nullptr)
    parts.processes = std::make_shared<ProcessLister>(*parts.blocking_pool);
  if (!parts.clock) parts.clock = [] { return std::chrono::steady_clock::now(); };
  if (!parts.wall_clock) parts.wall_clock = [] { return std::chrono::system_clock::now(); };
  return parts;
}

// Games are copied through clone_catalog_game, so a record that comes to need a deeper copy is
// handled there alone.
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
  // Reached only by a value outside the enumerators, such as one cast from a number;
  // library_action_of refuses those first.
  return "";
}

// The range test relies on the enumerators running from 0 to last_library_action without gaps, so
// a new last action must move that constant too.
std::optional<LibraryAction> library_action_of(int value) {
  if (value < 0 || value > static_cast<int>(last_library_action)) return std::nullopt;
  return static_cast<LibraryAction>(value);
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

// The extra int only selects the other constructor; delegating lets with_defaults run, and throw,
// before a member is initialised.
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
      clock(parts.clock),
      wall_clock(parts.wall_clock) {
  state_.catalog = copy_catalog(parts.shipped_catalog);
}

// The message carries no data, so a receiver has to read the state to learn what changed.
void Library::announce() const { changed.send(Unit{}); }

// Only queues the task; it is started by unlock, in the order added.
void LockedLibraryState::start_after_unlock(launcher_core::Task<void> task,
                                            std::optional<launcher_core::CancelToken> token, std::string log_target) {
  starts_.push_back(Start{std::move(task), std::move(token), std::move(log_target)});
}

void LockedLibraryState::unlock() {
  // The lock goes first, so no task is started while this object still holds it. With the lock
  // already released and nothing queued, a further call does nothing.
  if (lock_.owns_lock()) lock_.unlock();
  // The queue is moved to a local and emptied before the first start, so a task cannot be started
  // twice.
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
    // The captured values are moved out here, so this handler is good for one run; the executor is
    // captured by value because the caller's reference may be gone by then.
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

bool is_installed(Library& library, const std::string& id) {
  auto state = library.lock_state();
  auto found = state->installs.find(id);
  // An entry can exist and hold no state, so finding the id is not enough. The answer describes
  // the moment of the lock and may be outdated when the caller uses it.
  return found != state->installs.end() && found->second.has_value();
}

// Labels come with the kept values, so this costs two lookups and no copy.
const KeptRelease* offered_update(const LibraryState& state, const std::string& id) {
  auto installed = state.installs.find(id);
  auto latest = state.releases.find(id);
  if (installed == state.installs.end() || !installed->second) return nullptr;
  if (latest == state.releases.end() || !latest->second) return nullptr;
  if (latest->second.facts().label == installed->second.facts().label) return nullptr;
  // A latest release published before the installed one is not offered; one with the same time but
  // another label is.
  if (latest->second->published_at < installed->second->release.published_at) return nullptr;
  // Points into the state's own map, so it is good only while the caller keeps the state locked
  // and the entry unchanged.
  return &latest->second;
}

std::optional<Release> update_available(const LibraryState& state, const std::string& id) {
  // The first star follows the pointer, the second unwraps the KeptRelease; the result is a copy
  // that outlives the lock, file list included.
  if (const KeptRelease* offered = offered_update(state, id)) return **offered;
  return std::nullopt;
}

}  // namespace olvane_launcher
