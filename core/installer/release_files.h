#pragma once
// The files of a release as the installer fetches them: grouped by content,
// counted for an update, and fetched into a staging folder.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/common/store_error.h"
#include "core/installer/install_progress.h"
#include "core/runtime/cancel_token.h"
#include "core/runtime/runtime.h"
#include "core/schema/release.h"
#include "core/store/store.h"

namespace launcher_core {

// The bytes an update from `installed` to `next` downloads: each content of
// `next` once, leaving out contents the installed release has.
std::uint64_t update_download_size(const Release& next, const std::optional<Release>& installed);

// The files of a release that share one SHA-256, by index in release order.
struct ContentGroup {
  std::vector<std::size_t> indices;
};
// One group per distinct hash, in the order each hash first occurs.
std::vector<ContentGroup> content_groups(const Release& release);

// An installed file that holds a content: its path, and whether it is
// marked as a program.
struct InstalledCopy {
  std::filesystem::path path;
  bool executable = false;
};

// The fetching stage of an install: fills `staging` with every file of the
// release, up to `limit` content groups at a time, reusing installed copies
// that still check out (each read once: linked into staging where the volume
// allows and its program flag stays, copied elsewhere) and downloading the
// rest (partial downloads in the
// game folder's downloads). Its file work runs on `pool`. `copied` receives
// the files it copied, which are not yet flushed to the disk. On the first
// failure the other groups are stopped and waited for, then that failure is
// returned.
Task<StoreResult<void>> fetch_release_files(const Store& store, asio::thread_pool& pool, const Release& release,
                                            std::vector<ContentGroup> groups, std::filesystem::path staging,
                                            std::map<std::string, InstalledCopy> installed_by_hash,
                                            std::filesystem::path game_folder, ProgressReporter& reporter,
                                            CancelToken token, std::vector<std::filesystem::path>& copied,
                                            std::size_t limit = 4);

}  // namespace launcher_core
