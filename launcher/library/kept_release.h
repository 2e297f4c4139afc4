#pragma once
// Releases and install states as the library keeps them: each with what the
// game rows need of its release (the release's label, its size and an index
// of its contents), worked out once when the value is made. The rows are
// built on the UI thread at every draw, and a release of 100,000 files takes
// a good part of a second to serialise and hash; a value made before the
// library's lock is taken keeps that work out of both the lock and the draw.
//
// Both read like the optional they wrap (`if (entry)`, `*entry`,
// `entry->version`), and both are made from one implicitly, so a plain
// assignment into the state's maps keeps the facts true.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/installer/install_state.h"
#include "core/schema/release.h"
#include "platform/file_identity.h"

namespace olvane_launcher {

// One distinct content of a release: its SHA-256 as bytes and the size of
// the first file that has it.
struct ReleaseContent {
  std::array<std::uint8_t, 32> sha256{};
  std::uint64_t size = 0;
  bool operator==(const ReleaseContent&) const = default;
};

// What the rows need of one release.
struct ReleaseFacts {
  std::string label;       // release_label
  std::uint64_t size = 0;  // every listed file's size, duplicates counted, saturating
  // The distinct contents, sorted by hash; shared, never changed.
  std::shared_ptr<const std::vector<ReleaseContent>> contents;
};

ReleaseFacts release_facts(const launcher_core::Release& release);
// release_facts without the label, which the caller adds (release_label).
ReleaseFacts release_contents(const launcher_core::Release& release);
// The same facts, the contents of a large release keyed and sorted on the
// threads of `parallel` in pieces of `chunk_files` files.
ReleaseFacts release_contents(const launcher_core::Release& release, const launcher_core::Parallel& parallel,
                              std::size_t chunk_files = launcher_core::release_chunk_files);

// The bytes an update from the installed release to the next downloads:
// each content of `next` once, leaving out the contents `installed` has
// (update_download_size over the two indexes, in one pass).
std::uint64_t download_size(const ReleaseFacts& next, const ReleaseFacts& installed);

// True when each content's hash sorts strictly after the one before it, as
// the facts keep them.
bool contents_in_order(const std::vector<ReleaseContent>& contents);

class KeptRelease {
 public:
  KeptRelease() = default;
  KeptRelease(std::nullopt_t) {}
  KeptRelease(launcher_core::Release release);
  KeptRelease(std::optional<launcher_core::Release> release);

  bool has_value() const { return release_.has_value(); }
  explicit operator bool() const { return release_.has_value(); }
  const launcher_core::Release& operator*() const { return *release_; }
  const launcher_core::Release* operator->() const { return &*release_; }
  const std::optional<launcher_core::Release>& value() const { return release_; }
  // Only meaningful while a release is held.
  const ReleaseFacts& facts() const { return facts_; }

 private:
  std::optional<launcher_core::Release> release_;
  ReleaseFacts facts_;
};

// An install state as the library keeps it: the state without the
// release's file list (the installer reads state.json itself for its
// operations; what the rows need of the files is in the facts), and the
// identity of the state.json it was read from when that can be trusted to
// show the next change (see kept_states.h).
class KeptInstall {
 public:
  KeptInstall() = default;
  KeptInstall(std::nullopt_t) {}
  KeptInstall(launcher_core::InstallState state);
  KeptInstall(std::optional<launcher_core::InstallState> state);
  // With the facts already worked out: release_facts of the state's release.
  KeptInstall(launcher_core::InstallState state, ReleaseFacts facts);

  bool has_value() const { return state_.has_value(); }
  explicit operator bool() const { return state_.has_value(); }
  const launcher_core::InstallState& operator*() const { return *state_; }
  const launcher_core::InstallState* operator->() const { return &*state_; }
  const std::optional<launcher_core::InstallState>& value() const { return state_; }
  // The installed release's facts; only meaningful while a state is held.
  const ReleaseFacts& facts() const { return facts_; }

  const std::optional<platform::FileIdentity>& source() const { return source_; }
  void set_source(platform::FileIdentity identity) { source_ = identity; }

 private:
  void drop_files();

  std::optional<launcher_core::InstallState> state_;
  ReleaseFacts facts_;
  std::optional<platform::FileIdentity> source_;
};

// The update's download size of one game, remembered with the labels of the
// two releases it was worked out for.
struct UpdateSize {
  std::string latest_label;
  std::string installed_label;
  std::uint64_t bytes = 0;
};

}  // namespace olvane_launcher
