#include "launcher/library/actions.h"
#include "launcher/library/update_sizes.h"

#include <fmt/format.h>

#include "core/log/log.h"
#include "core/url/url.h"
#include "launcher/library/library.h"
#include "launcher/library/play.h"
#include "launcher/library/running.h"

namespace olvane_launcher {

using launcher_core::CatalogGame;
using launcher_core::InstallProgress;
using launcher_core::InstallState;
using launcher_core::Release;
using launcher_core::StoreError;
using launcher_core::StoreErrorKind;
using launcher_core::StoreResult;
using launcher_core::Task;

namespace {

auto library_log() { return launcher_core::log::target("olvane_launcher::library"); }

const char* closed_confirm_label(JobKind kind) {
  switch (kind) {
    case JobKind::Install:
    case JobKind::Update: return "Update";
    case JobKind::Repair: return "Repair";
    case JobKind::Uninstall: return "Continue";
  }
  return "Update";
}

// What a job runs: an install of a release, a repair of the installed
// release, or an uninstall.
struct JobOperation {
  JobKind kind = JobKind::Install;
  std::optional<Release> release;  // Install and Update
};

using Progress = launcher_core::ProgressCallback;

Task<StoreResult<void>> run_install_operation(SharedLibrary library, Release release, launcher_core::CancelToken token,
                                              Progress progress) {
  auto result = co_await library->installer->install(std::move(release), progress, token);
  if (!result) co_return launcher_core::unexpected(std::move(result).error());
  co_return StoreResult<void>{};
}

Task<StoreResult<void>> run_repair_operation(SharedLibrary library, std::string id, launcher_core::CancelToken token,
                                             Progress progress) {
  std::optional<InstallState> installed = co_await library->installer->read_state(id);
  if (!installed)
    co_return launcher_core::unexpected(StoreError("This game is not installed", StoreErrorKind::Refused));
  auto lock = co_await library->installer->take_game(id, launcher_core::install_busy_message);
  if (!lock) co_return launcher_core::unexpected(std::move(lock).error());
  // The lock is released when `lock` goes, whatever the repair gives.
  auto result = co_await library->installer->run_install(installed->release, progress, token, true);
  if (!result) co_return launcher_core::unexpected(std::move(result).error());
  co_return StoreResult<void>{};
}

Task<StoreResult<void>> run_uninstall_operation(SharedLibrary library, std::string id) {
  StoreResult<void> result = co_await library->installer->uninstall(id);
  co_return result;
}

// What the installer does for the job's kind; a fault inside it is the
// job's failure.
Task<StoreResult<void>> run_operation(SharedLibrary library, std::string id, JobOperation operation,
                                      launcher_core::CancelToken token) {
  std::weak_ptr<Library> weak = library;
  Progress progress = [weak, id](InstallProgress report) {
    if (auto held = weak.lock()) record_job_progress(*held, id, report);
  };
  StoreResult<void> result;
  try {
    switch (operation.kind) {
      case JobKind::Install:
      case JobKind::Update:
        result = co_await run_install_operation(library, std::move(*operation.release), token, progress);
        break;
      case JobKind::Repair: result = co_await run_repair_operation(library, id, token, progress); break;
      case JobKind::Uninstall: result = co_await run_uninstall_operation(library, id); break;
    }
  } catch (const std::exception& error) {
    result = launcher_core::unexpected(StoreError(error.what(), StoreErrorKind::Files));
  }
  co_return result;
}

// Takes the game's job slot, clearing its notice; nothing when a job runs
// for the game already, or when the game runs (then it is told to close).
std::optional<launcher_core::CancelToken> claim_job(Library& library, const std::string& id, JobKind kind) {
  {
    auto state = library.lock_state();
    if (state->jobs.contains(id)) return std::nullopt;
    if (!is_game_running(*state, id)) {
      launcher_core::CancelToken token;
      state->jobs[id] = Job{token, std::nullopt, kind};
      state->notices.erase(id);
      return token;
    }
  }
  set_close_first_notice(library, id);
  return std::nullopt;
}

// A failure the user did not ask for is logged and becomes the game's
// notice, in the installer's own sentence.
void record_job_failure(Library& library, const std::string& id, JobKind kind, const StoreResult<void>& result) {
  if (result || result.error().kind == StoreErrorKind::Cancelled) return;
  library_log()->error("{} {}: {}", id, job_kind_name(kind), result.error().message);
  auto state = library.lock_state();
  state->notices[id] = result.error().message;
}

// Frees the job slot and takes in the game's install state as the job left
// it, whatever its outcome.
Task<void> end_job(SharedLibrary library, std::string id) {
  {
    auto state = library->lock_state();
    state->jobs.erase(id);
  }
  KeptInstall after = co_await library->installer->read_state(id);
  std::vector<std::pair<std::string, KeptInstall>> installs;
  installs.emplace_back(id, std::move(after));
  store_kept(*library, {}, std::move(installs));
  library->announce();
}

Task<void> run_job(SharedLibrary library, std::string id, JobOperation operation) {
  const JobKind kind = operation.kind;
  std::optional<launcher_core::CancelToken> token = claim_job(*library, id, kind);
  if (!token) co_return;
  library->announce();
  StoreResult<void> result = co_await run_operation(library, id, std::move(operation), *token);
  record_job_failure(*library, id, kind, result);
  co_await end_job(library, id);
}

bool signed_in(const Library& library) { return library.account.is_signed_in && library.account.is_signed_in(); }

bool may_play(Library& library, const CatalogGame& game) {
  if (!game.access) return true;
  if (!library.account.schedule_access_refresh) return false;
  return library.account.schedule_access_refresh(game.id, *game.access) == AccessVerdict::MayPlay;
}

}  // namespace

void set_close_first_notice(Library& library, const std::string& id) {
  {
    auto state = library.lock_state();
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

void record_job_progress(Library& library, const std::string& id, const InstallProgress& progress) {
  {
    auto state = library.lock_state();
    if (auto job = state->jobs.find(id); job != state->jobs.end()) job->second.progress = progress;
  }
  library.announce();
}

Task<bool> confirm_game_closed(SharedLibrary library, CatalogGame game, JobKind kind) {
  RunningCheck check = co_await can_start_game(library, game.id);
  if (check == RunningCheck::Running) {
    set_close_first_notice(*library, game.id);
    co_return false;
  }
  if (check == RunningCheck::NotRunning) co_return true;
  ConfirmSent asked = ask_ui_confirm(
      library->ui_requests, fmt::format("Is {} closed?", game.name),
      fmt::format("The launcher could not check whether {} is still running. Close it before you go on: its files "
                  "are replaced while it runs otherwise.",
                  game.name),
      closed_confirm_label(kind));
  const bool yes = co_await wait_for_confirm_answer(std::move(asked));
  if (!yes) co_return false;
  check = co_await can_start_game(library, game.id);
  if (check == RunningCheck::Running) {
    set_close_first_notice(*library, game.id);
    co_return false;
  }
  co_return true;
}

namespace {

// The game as the catalog in force lists it, copied out of the lock.
std::optional<CatalogGame> find_game(Library& library, const std::string& id) {
  auto state = library.lock_state();
  for (const CatalogGame& game : state->catalog.games)
    if (game.id == id) return clone_catalog_game(game);
  return std::nullopt;
}

// The actions that install or start the game, and so need the account's
// leave to play it.
bool needs_leave_to_play(LibraryAction action) {
  switch (action) {
    case LibraryAction::Install:
    case LibraryAction::Update:
    case LibraryAction::Play:
    case LibraryAction::Repair: return true;
    default: return false;
  }
}

// Install takes the latest release, Update only a release that updates the
// installed one; an installed game must be closed before its files change.
Task<void> install_release(SharedLibrary library, CatalogGame game, JobKind kind) {
  std::optional<Release> release;
  {
    auto state = library->lock_state();
    if (kind == JobKind::Install) {
      if (auto entry = state->releases.find(game.id); entry != state->releases.end() && entry->second)
        release = *entry->second;
    } else {
      release = update_available(*state, game.id);
    }
  }
  if (!game.native || !release) co_return;
  if (is_installed(*library, game.id)) {
    const bool closed = co_await confirm_game_closed(library, game, JobKind::Update);
    if (!closed) co_return;
  }
  JobOperation operation{kind, std::move(release)};
  co_await run_job(library, game.id, std::move(operation));
}

// A browser game opens its page; a native game starts unless it runs.
Task<void> play_game(SharedLibrary library, CatalogGame game) {
  if (game.web) {
    ask_ui_open_url(library->ui_requests, game.web->url);
    co_return;
  }
  const RunningCheck check = co_await can_start_game(library, game.id);
  if (check == RunningCheck::Running) co_return;
  co_await play_native_game(library, std::move(game));
}

void cancel_job(Library& library, const std::string& id) {
  auto state = library.lock_state();
  // Firing only sets the token's flag and posts wake-ups, so it is safe
  // under the library lock.
  if (auto job = state->jobs.find(id); job != state->jobs.end()) job->second.cancel.fire();
}

Task<void> repair_game(SharedLibrary library, CatalogGame game) {
  if (!is_installed(*library, game.id)) co_return;
  const bool closed = co_await confirm_game_closed(library, game, JobKind::Repair);
  if (!closed) co_return;
  JobOperation operation{JobKind::Repair, std::nullopt};
  co_await run_job(library, game.id, std::move(operation));
}

// Asks once the game is known to be closed, and checks again after the
// answer: the user may have started it meanwhile.
Task<void> uninstall_game(SharedLibrary library, CatalogGame game) {
  bool has_job = false;
  {
    auto state = library->lock_state();
    has_job = state->jobs.contains(game.id);
  }
  if (has_job || !is_installed(*library, game.id)) co_return;
  const bool closed = co_await confirm_game_closed(library, game, JobKind::Uninstall);
  if (!closed) co_return;
  ConfirmSent asked =
      ask_ui_confirm(library->ui_requests, fmt::format("Uninstall {}?", game.name),
                     "Its files are removed from this computer. You can install it again at any time.", "Uninstall");
  const bool yes = co_await wait_for_confirm_answer(std::move(asked));
  if (!yes) co_return;
  const RunningCheck check = co_await can_start_game(library, game.id);
  if (check == RunningCheck::Running) {
    set_close_first_notice(*library, game.id);
    co_return;
  }
  JobOperation operation{JobKind::Uninstall, std::nullopt};
  co_await run_job(library, game.id, std::move(operation));
}

// The game's website, offer or waitlist page, when the catalog gives one.
void open_game_link(const Library& library, const CatalogGame& game, LibraryAction action) {
  std::optional<std::string> link;
  if (action == LibraryAction::Website) {
    link = game.website;
  } else if (action == LibraryAction::Offer) {
    if (game.access && game.access->offer) link = game.access->offer->url;
  } else if (action == LibraryAction::Waitlist) {
    if (game.access && game.access->waitlist) link = game.access->waitlist->page;
  }
  if (link) ask_ui_open_url(library.ui_requests, *link);
}

}  // namespace

Task<void> run_library_action(SharedLibrary library, std::string id, LibraryAction action) {
  // Nothing runs signed out or for a game the catalog in force does not
  // list, and nothing installs or starts a game the account may not play.
  if (!signed_in(*library)) co_return;
  std::optional<CatalogGame> found = find_game(*library, id);
  if (!found) co_return;
  CatalogGame game = std::move(*found);
  if (needs_leave_to_play(action) && !may_play(*library, game)) co_return;

  switch (action) {
    case LibraryAction::Install: co_await install_release(library, std::move(game), JobKind::Install); break;
    case LibraryAction::Update: co_await install_release(library, std::move(game), JobKind::Update); break;
    case LibraryAction::Play: co_await play_game(library, std::move(game)); break;
    case LibraryAction::Cancel: cancel_job(*library, id); break;
    case LibraryAction::Repair: co_await repair_game(library, std::move(game)); break;
    case LibraryAction::Uninstall: co_await uninstall_game(library, std::move(game)); break;
    case LibraryAction::Website:
    case LibraryAction::Offer:
    case LibraryAction::Waitlist: open_game_link(*library, game, action); break;
  }
}

void ask_ui_open_url(const UiRequestSender& sender, std::string_view url) {
  // Catalog links are parsed when they are opened, and only the parser's
  // own https form goes to the browser.
  std::optional<launcher_core::Url> parsed = launcher_core::parse_url(url);
  if (!parsed || parsed->scheme() != "https") return;
  sender.send(UiRequest{UiRequest::OpenUrl{parsed->href()}});
}

}  // namespace olvane_launcher
