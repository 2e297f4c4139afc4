#include "launcher/library/library.h"

#include <stdexcept>

#include <fmt/format.h>

namespace olvane_launcher {

namespace {

constexpr char checking_text[] = "Checking whether you can play\u2026";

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

Task<void> RefreshHandle::wait() const {
  auto done = done_;
  co_await done->wait();
}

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
  state.catalog = copy_catalog(parts.shipped_catalog);
}

void Library::announce() const { changed.send(Unit{}); }

LockedLibraryState lock_library_state(Library& library) { return LockedLibraryState(library); }

void start_task(const boost::asio::any_io_executor& executor, Task<void> task,
                std::optional<launcher_core::CancelToken> token, std::string log_target) {
  // A spawn may run the task's first steps at once on this thread; the post
  // moves them to a later turn of the executor.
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

bool is_game_running(const LibraryState& state, const std::string& id) {
  if (state.launched.contains(id)) return true;
  if (auto found = state.scanned.find(id); found != state.scanned.end()) return !found->second;
  return false;
}

bool is_installed(Library& library, const std::string& id) {
  auto state = lock_library_state(library);
  auto found = state->installs.find(id);
  return found != state->installs.end() && found->second.has_value();
}

namespace {

// The latest release when it is an update of the installed one, without a
// copy: labels come with the kept values, so this costs two lookups.
const KeptRelease* offered_update(const LibraryState& state, const std::string& id) {
  auto installed = state.installs.find(id);
  auto latest = state.releases.find(id);
  if (installed == state.installs.end() || !installed->second) return nullptr;
  if (latest == state.releases.end() || !latest->second) return nullptr;
  if (latest->second.facts().label == installed->second.facts().label) return nullptr;
  if (latest->second->published_at < installed->second->release.published_at) return nullptr;
  return &latest->second;
}

}  // namespace

std::optional<Release> update_available(const LibraryState& state, const std::string& id) {
  if (const KeptRelease* offered = offered_update(state, id)) return **offered;
  return std::nullopt;
}

void set_close_first_notice(Library& library, const std::string& id) {
  {
    auto state = lock_library_state(library);
    std::string name = "the game";
    for (const CatalogGame& game : state->catalog.games) {
      if (game.id == id) {
        name = game.name;
        break;
      }
    }
    state->notices[id] = fmt::format("Close {} first.", name);
  }
  library.announce();
}

namespace {

// The update's download size, worked out once per pair of releases: a new
// release or install state changes a label and so the next row works it out
// again, in one pass over the two sorted content indexes.
std::uint64_t update_size(LibraryState& state, const std::string& id, const KeptRelease& latest,
                          const KeptInstall& installed) {
  auto [entry, added] = state.update_sizes.try_emplace(id);
  UpdateSize& known = entry->second;
  if (added || known.latest_label != latest.facts().label || known.installed_label != installed.facts().label) {
    known.latest_label = latest.facts().label;
    known.installed_label = installed.facts().label;
    known.bytes = download_size(latest.facts(), installed.facts());
  }
  return known.bytes;
}

GameStatus status_of(Library& library, LibraryState& state, const CatalogGame& game) {
  if (auto job = state.jobs.find(game.id); job != state.jobs.end())
    return GameStatus{GameStatus::Busy{job->second.progress, job->second.kind}};

  auto install = state.installs.find(game.id);
  const bool installed = install != state.installs.end() && install->second.has_value();

  if (game.access) {
    const AccessVerdict verdict = library.account.schedule_access_refresh
                                      ? library.account.schedule_access_refresh(game.id, *game.access)
                                      : AccessVerdict::Locked;
    if (verdict != AccessVerdict::MayPlay) {
      GameStatus::Access access;
      access.checking = verdict == AccessVerdict::Checking;
      access.text = access.checking ? std::string(checking_text) : game.access->locked;
      access.installed = installed;
      if (game.access->waitlist && library.account.saved_waitlist_place)
        access.waitlist = library.account.saved_waitlist_place(game.id);
      return GameStatus{std::move(access)};
    }
  }

  if (game.web) return GameStatus{GameStatus::Web{}};

  auto release = state.releases.find(game.id);
  if (installed) {
    GameStatus::Installed status;
    status.version = install->second->release.version;
    if (const KeptRelease* update = offered_update(state, game.id))
      status.update.emplace((*update)->version, update_size(state, game.id, *update, install->second));
    status.up_to_date = release != state.releases.end() && !state.offline;
    return GameStatus{std::move(status)};
  }
  if (release != state.releases.end()) {
    if (!release->second) return GameStatus{GameStatus::Message{"Not available for Windows yet"}};
    return GameStatus{GameStatus::Available{release->second->version, release->second.facts().size}};
  }
  if (state.offline) return GameStatus{GameStatus::Message{"Can't reach the download server"}};
  return GameStatus{GameStatus::Unknown{}};
}

}  // namespace

std::vector<GameRow> game_rows(Library& library) {
  auto state = lock_library_state(library);
  std::vector<GameRow> rows;
  rows.reserve(state->catalog.games.size());
  for (const CatalogGame& game : state->catalog.games) {
    GameRow row;
    row.id = game.id;
    row.name = game.name;
    row.tagline = game.tagline;
    row.description = game.description;
    row.cover = game.cover;
    row.website = game.website;
    if (game.access && game.access->offer) row.offer_label = game.access->offer->label;
    row.has_waitlist = game.access && game.access->waitlist.has_value();
    row.status = status_of(library, *state, game);
    if (auto notice = state->notices.find(game.id); notice != state->notices.end()) row.notice = notice->second;
    row.running = is_game_running(*state, game.id);
    rows.push_back(std::move(row));
  }
  return rows;
}

Task<void> load_install_states(SharedLibrary library) {
  std::vector<std::string> ids;
  {
    auto state = lock_library_state(*library);
    for (const CatalogGame& game : state->catalog.games)
      if (game.native) ids.push_back(game.id);
  }
  if (ids.empty()) co_return;
  // Every game's state in one job of the blocking pool, one after another,
  // with what the rows need of each worked out there too: a state of 100,000
  // files is seconds of CPU work that would otherwise sit on an io thread.
  auto read_all = [installer = library->installer, ids] {
    std::vector<KeptInstall> states;
    states.reserve(ids.size());
    for (const std::string& id : ids) states.emplace_back(installer->read_state_blocking(id));
    return states;
  };
  std::vector<KeptInstall> read;
  try {
    read = co_await launcher_core::run_blocking(library->blocking_pool, std::move(read_all));
  } catch (const std::exception&) {
    co_return;
  }
  auto state = lock_library_state(*library);
  for (std::size_t i = 0; i < ids.size(); ++i) state->installs[ids[i]] = std::move(read[i]);
}

}  // namespace olvane_launcher
