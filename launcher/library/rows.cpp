// The game rows: each game's status picked from the state under the
// library's lock, with the update sizes the library stored beside it.
#include "launcher/library/rows.h"

#include <atomic>

#include "launcher/library/library.h"
#include "launcher/library/update_sizes.h"

namespace olvane_launcher {

using launcher_core::CatalogGame;

namespace {

constexpr char checking_text[] = "Checking whether you can play\u2026";

// Process-wide and never reset. Relaxed order is enough because the count guards no other data.
std::atomic<std::uint64_t> sizes_worked_out{0};

// The update's download size as the library stored it with the release or
// the install state. Only a state written past the library's own stores has
// none; it is then worked out here, once per pair of releases.
std::uint64_t update_size(LibraryState& state, const std::string& id, const KeptRelease& latest,
                          const KeptInstall& installed) {
  if (const UpdateSize* known = known_update_size(state, id, latest, installed)) return known->bytes;
  sizes_worked_out.fetch_add(1, std::memory_order_relaxed);
  // Creates the game's entry or overwrites one kept for another pair of labels. Both labels are
  // stored with the bytes, so the next draw with the same pair returns at the lookup above and the
  // count stays put.
  UpdateSize& entry = state.update_sizes[id];
  entry.latest_label = latest.facts().label;
  entry.installed_label = installed.facts().label;
  entry.bytes = download_size(latest.facts(), installed.facts());
  return entry.bytes;
}

// The first matching case wins: a running job hides everything else, then access, web, installed,
// and last what is known of the release. The caller holds the library's lock, and `state` is
// mutable because update_size may store an entry.
GameStatus status_of(Library& library, LibraryState& state, const CatalogGame& game) {
  if (auto job = state.jobs.find(game.id); job != state.jobs.end())
    return GameStatus{GameStatus::Busy{job->second.progress, job->second.kind}};

  auto install = state.installs.find(game.id);
  const bool installed = install != state.installs.end() && install->second.has_value();

  if (game.access) {
    // With no callback set the verdict is Locked, so a game with an access rule is not shown as
    // playable. Both account callbacks run under the library's lock, so slow work in them would
    // hold up its other users.
    const AccessVerdict verdict = library.account.schedule_access_refresh
                                      ? library.account.schedule_access_refresh(game.id, *game.access)
                                      : AccessVerdict::Locked;
    if (verdict != AccessVerdict::MayPlay) {
      GameStatus::Access access;
      access.checking = verdict == AccessVerdict::Checking;
      access.text = access.checking ? std::string(checking_text) : game.access->locked;
      // This status takes the place of Installed, so the flag is what still tells the views that
      // the game is on disk.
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
    // The pointer leads into the state; update_size writes only to `update_sizes`, so it stays
    // valid here.
    if (const KeptRelease* update = offered_update(state, game.id))
      status.update.emplace((*update)->version, update_size(state, game.id, *update, install->second));
    // No versions are compared here, so read this together with `update`.
    status.up_to_date = release != state.releases.end() && !state.offline;
    return GameStatus{std::move(status)};
  }
  if (release != state.releases.end()) {
    // An entry without a release means none is offered; no entry at all falls through to the
    // offline or unknown status below.
    if (!release->second) return GameStatus{GameStatus::Message{"Not available for Windows yet"}};
    return GameStatus{GameStatus::Available{release->second->version, release->second.facts().size}};
  }
  if (state.offline) return GameStatus{GameStatus::Message{"Can't reach the download server"}};
  return GameStatus{GameStatus::Unknown{}};
}

}  // namespace

std::uint64_t sizes_worked_out_by_rows() { return sizes_worked_out.load(std::memory_order_relaxed); }

std::vector<GameRow> game_rows(Library& library) {
  // Held for the whole loop, so all rows show the same moment.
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
