// The game rows: each game's status worked out from the state under the
// library's lock, with the update sizes kept between rows.
#include "launcher/library/rows.h"

#include "launcher/library/library.h"

namespace olvane_launcher {

using launcher_core::CatalogGame;

namespace {

// Builds one row per catalog game, in catalog order, under a single hold of the state lock.
// game_rows copies the catalog texts and takes the status from status_of, where the first case
// that applies wins. For an offered update, status_of asks update_size, which keeps its results in
// the locked state so that repeated calls don't compare the content indexes again.
constexpr char checking_text[] = "Checking whether you can play\u2026";

// The update's download size, worked out once per pair of releases: a new
// release or install state changes a label and so the next row works it out
// again, in one pass over the two sorted content indexes.
std::uint64_t update_size(LibraryState& state, const std::string& id, const KeptRelease& latest,
                          const KeptInstall& installed) {
  // One entry per game id, so a new pair of releases overwrites the old one. `added` forces the
  // first computation whatever labels the fresh entry starts with.
  auto [entry, added] = state.update_sizes.try_emplace(id);
  UpdateSize& known = entry->second;
  if (added || known.latest_label != latest.facts().label || known.installed_label != installed.facts().label) {
    known.latest_label = latest.facts().label;
    known.installed_label = installed.facts().label;
    known.bytes = download_size(latest.facts(), installed.facts());
  }
  return known.bytes;
}

// The caller holds the state lock, and both account hooks run under it. The order of the tests is
// the priority: a running job hides a locked access, and any verdict but MayPlay hides the web and
// installed statuses.
GameStatus status_of(Library& library, LibraryState& state, const CatalogGame& game) {
  if (auto job = state.jobs.find(game.id); job != state.jobs.end())
    return GameStatus{GameStatus::Busy{job->second.progress, job->second.kind}};

  auto install = state.installs.find(game.id);
  const bool installed = install != state.installs.end() && install->second.has_value();

  if (game.access) {
    // Without a hook the verdict is Locked, so a game with access rules isn't shown as playable by
    // default.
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

  // No entry means no answer is recorded yet; an empty entry means the game has no release.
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
  // Reached only without a recorded answer: a release already on hand stays Available even while
  // offline.
  if (state.offline) return GameStatus{GameStatus::Message{"Can't reach the download server"}};
  return GameStatus{GameStatus::Unknown{}};
}

}  // namespace

std::vector<GameRow> game_rows(Library& library) {
  auto state = library.lock_state();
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

}  // namespace olvane_launcher
