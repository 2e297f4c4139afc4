/*
 * Finds a cover's bytes by trying memory first, then the compiled-in covers, the disk cache and a
 * download. Callers asking for the same hash meet at one shared outcome: the first registers it
 * under the state lock and queues the load, and the others only wait. A finished load puts its
 * image into the shared state before its entry goes away, so later callers are answered from
 * memory.
 */
#include "launcher/library/covers.h"

#include <cstdio>
#include <fstream>

#include "core/log/log.h"
#include "launcher/library/library.h"
#include "platform/file_ops.h"
#include "platform/whole_file.h"

namespace olvane_launcher {

using launcher_core::CatalogGame;
using launcher_core::Cover;
using launcher_core::StoreResult;
using launcher_core::Task;

namespace {

// Uppercase digits fail too: covers are keyed by the text itself, so a second spelling of one hash
// would count as another cover.
bool is_sha256_text(std::string_view text) {
  if (text.size() != 64) return false;
  return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// A missing file and an unreadable one both come back empty, which load_cover_once takes as a
// reason to download.
std::optional<std::string> read_whole(const std::filesystem::path& path) {
  std::string bytes;
  if (platform::read_whole_file(path, bytes)) return std::nullopt;
  return bytes;
}

// Renames the finished partial file into place and reads it back.
std::optional<std::string> settle_download(const std::filesystem::path& part, const std::filesystem::path& path) {
  // The final name is only ever filled by this rename, so a download that stops halfway leaves
  // nothing there for a later read to take as cached.
  if (platform::rename_path(part, path)) return std::nullopt;
  return read_whole(path);
}

Task<std::optional<CoverImage>> load_cover_once(SharedLibrary library, std::string sha256, Cover cover) {
  const std::filesystem::path path = library->cache_dir / "covers" / sha256;
  std::optional<std::shared_ptr<const std::string>> bytes;
  if (auto shipped = library->shipped_covers.find(sha256); shipped != library->shipped_covers.end()) {
    bytes = shipped->second;
  } else {
    auto read = [path] { return read_whole(path); };
    std::optional<std::string> cached = co_await launcher_core::run_blocking(library->blocking_pool, std::move(read));
    if (!cached) {
      std::filesystem::path part = path;
      part += ".part";
      // Nothing here cancels this token, since several callers may be waiting on the one download.
      launcher_core::CancelToken never;
      std::function<void(std::int64_t)> ignore_progress = [](std::int64_t) {};
      StoreResult<void> downloaded =
          co_await library->store->download_file(sha256, cover.size, part, std::move(ignore_progress), never);
      if (!downloaded) {
        launcher_core::log::target("olvane_launcher::library")
            ->error("cover {}: {}", sha256, downloaded.error().message);
        co_return std::nullopt;
      }
      auto settle = [part, path] { return settle_download(part, path); };
      cached = co_await launcher_core::run_blocking(library->blocking_pool, std::move(settle));
      if (!cached) co_return std::nullopt;
    }
    bytes = std::make_shared<const std::string>(std::move(*cached));
  }
  CoverImage image{std::move(*bytes), cover.type};
  {
    // Stored before drive_cover_load erases the load's entry; the other way round, a caller in
    // between would find neither and start a second load.
    auto state = library->lock_state();
    state->covers[sha256] = image;
  }
  co_return image;
}

// Drives one load to its end and hands its result to everyone waiting.
Task<void> drive_cover_load(SharedLibrary library, std::string sha256, Cover cover,
                            std::shared_ptr<SharedOutcome<std::optional<CoverImage>>> outcome) {
  std::optional<CoverImage> image;
  try {
    image = co_await load_cover_once(library, sha256, cover);
  } catch (const std::exception& error) {
    // A throw leaves the image empty and still reaches the set below; otherwise the waiters would
    // never be woken.
    launcher_core::log::target("olvane_launcher::library")->error("cover {}: {}", sha256, error.what());
  }
  {
    auto state = library->lock_state();
    // Erased on failure as well, so the next request tries again.
    if (auto found = state->cover_loads.find(sha256); found != state->cover_loads.end() && found->second == outcome)
      state->cover_loads.erase(found);
  }
  outcome->set(std::move(image));
}

}  // namespace

Task<std::optional<CoverImage>> load_cover(SharedLibrary library, std::string sha256) {
  // Only a well-formed hash ever becomes part of a file name.
  if (!is_sha256_text(sha256)) co_return std::nullopt;
  std::shared_ptr<SharedOutcome<std::optional<CoverImage>>> outcome;
  {
    // The lookup and the registration share one lock, so two callers can't both find no load
    // running.
    auto state = library->lock_state();
    if (auto found = state->covers.find(sha256); found != state->covers.end()) co_return found->second;
    std::optional<Cover> cover;
    for (const CatalogGame& game : state->catalog.games) {
      if (game.cover && game.cover->sha256 == sha256) {
        cover = game.cover;
        break;
      }
    }
    if (!cover) co_return std::nullopt;
    // One load per cover at a time: they would share the partial file.
    if (auto running = state->cover_loads.find(sha256); running != state->cover_loads.end()) {
      outcome = running->second;
    } else {
      outcome = std::make_shared<SharedOutcome<std::optional<CoverImage>>>();
      state->cover_loads.emplace(sha256, outcome);
      state.start_after_unlock(drive_cover_load(library, sha256, *cover, outcome), std::nullopt,
                               "olvane_launcher::library");
    }
  }
  // The lock is gone by now. The load takes it too, so holding it across this wait would block the
  // very work being waited for.
  std::optional<CoverImage> image = co_await outcome->wait();
  co_return image;
}

}  // namespace olvane_launcher
