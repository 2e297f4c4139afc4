#include "launcher/library/update_sizes.h"

#include <map>
#include <optional>

#include "launcher/library/library.h"

namespace olvane_launcher {

namespace {

// What a size needs of one side of a pair.
struct Side {
  ReleaseFacts facts;
  launcher_core::Timestamp published_at;
};

std::optional<Side> side_of(const KeptRelease& latest) {
  if (!latest) return std::nullopt;
  return Side{latest.facts(), latest->published_at};
}

std::optional<Side> side_of(const KeptInstall& installed) {
  if (!installed) return std::nullopt;
  return Side{installed.facts(), installed->release.published_at};
}

template <class Map>
std::optional<Side> entry_side(const Map& map, const std::string& id) {
  auto found = map.find(id);
  if (found == map.end()) return std::nullopt;
  return side_of(found->second);
}

// offered_update's rule on the two sides.
bool offers_update(const Side& latest, const Side& installed) {
  return latest.facts.label != installed.facts.label && !(latest.published_at < installed.published_at);
}

struct Work {
  std::string id;
  Side latest, installed;
};

std::vector<KnownSize> work_out(std::vector<Work> work) {
  std::vector<KnownSize> sizes;
  sizes.reserve(work.size());
  for (Work& pair : work) {
    UpdateSize size;
    size.bytes = download_size(pair.latest.facts, pair.installed.facts);
    size.latest_label = std::move(pair.latest.facts.label);
    size.installed_label = std::move(pair.installed.facts.label);
    sizes.emplace_back(std::move(pair.id), std::move(size));
  }
  return sizes;
}

// True when the stored size is the one of these two labels.
bool matches(const UpdateSize& size, const std::string& latest_label, const std::string& installed_label) {
  return size.latest_label == latest_label && size.installed_label == installed_label;
}

bool known(const LibraryState& state, const std::string& id, const Side& latest, const Side& installed) {
  auto found = state.update_sizes.find(id);
  return found != state.update_sizes.end() && matches(found->second, latest.facts.label, installed.facts.label);
}

// Adds the size of that game to the work when an update is offered and its
// size is not known yet.
void add_work(const LibraryState& state, std::vector<Work>& work, const std::string& id, std::optional<Side> latest,
              std::optional<Side> installed) {
  if (latest && installed && offers_update(*latest, *installed) && !known(state, id, *latest, *installed))
    work.push_back(Work{id, std::move(*latest), std::move(*installed)});
}

}  // namespace

std::vector<KnownSize> sizes_for_releases(Library& library,
                                          const std::vector<std::pair<std::string, const KeptRelease*>>& releases) {
  std::vector<Work> work;
  {
    auto state = library.lock_state();
    for (const auto& [id, release] : releases) {
      add_work(*state, work, id, side_of(*release), entry_side(state->installs, id));
    }
  }
  return work_out(std::move(work));
}

std::vector<KnownSize> sizes_for_installs(Library& library,
                                          const std::vector<std::pair<std::string, const KeptInstall*>>& installs) {
  std::vector<Work> work;
  {
    auto state = library.lock_state();
    for (const auto& [id, install] : installs) {
      add_work(*state, work, id, entry_side(state->releases, id), side_of(*install));
    }
  }
  return work_out(std::move(work));
}

void keep_sizes(LibraryState& state, std::vector<KnownSize> sizes) {
  for (auto& [id, size] : sizes) state.update_sizes[id] = std::move(size);
}

void settle_update_sizes(Library& library) {
  // Each round stores what it worked out; a size that a store meanwhile made
  // stale is looked for again in the next round.
  for (;;) {
    std::vector<Work> work;
    {
      auto state = library.lock_state();
      for (const auto& [id, release] : state->releases)
        add_work(*state, work, id, side_of(release), entry_side(state->installs, id));
    }
    if (work.empty()) return;
    std::vector<KnownSize> sizes = work_out(std::move(work));
    auto state = library.lock_state();
    keep_sizes(*state, std::move(sizes));
  }
}

void store_kept(Library& library, std::vector<std::pair<std::string, KeptRelease>> releases,
                std::vector<std::pair<std::string, KeptInstall>> installs) {
  // Each side against the other as it will be stored: the installs are
  // stored first, so the releases' sizes count the new install states.
  std::vector<std::pair<std::string, const KeptInstall*>> install_views;
  for (const auto& [id, install] : installs) install_views.emplace_back(id, &install);
  std::vector<KnownSize> sizes = sizes_for_installs(library, install_views);
  {
    auto state = library.lock_state();
    for (auto& [id, install] : installs) state->installs[id] = std::move(install);
    keep_sizes(*state, std::move(sizes));
  }
  std::vector<std::pair<std::string, const KeptRelease*>> release_views;
  for (const auto& [id, release] : releases) release_views.emplace_back(id, &release);
  sizes = sizes_for_releases(library, release_views);
  std::vector<KeptRelease> replaced;  // freed after the lock is released
  replaced.reserve(releases.size());
  {
    auto state = library.lock_state();
    for (auto& [id, release] : releases) {
      KeptRelease& entry = state->releases[id];
      replaced.push_back(std::move(entry));
      entry = std::move(release);
    }
    keep_sizes(*state, std::move(sizes));
  }
  settle_update_sizes(library);
}

const UpdateSize* known_update_size(const LibraryState& state, const std::string& id, const KeptRelease& latest,
                                    const KeptInstall& installed) {
  auto found = state.update_sizes.find(id);
  if (found == state.update_sizes.end() || !matches(found->second, latest.facts().label, installed.facts().label))
    return nullptr;
  return &found->second;
}

}  // namespace olvane_launcher
