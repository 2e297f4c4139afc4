#include "launcher/library/refresh.h"

#include "launcher/library/update_sizes.h"

#include <fstream>
#include <utility>

#include "core/log/log.h"
#include "core/unicode/unicode.h"
#include "core/url/url.h"
#include "launcher/shell/fatal.h"
#include "launcher/library/library.h"
#include "platform/atomic_write.h"
#include "platform/file_info.h"
#include "platform/file_ops.h"
#include "platform/remove_tree.h"
#include "platform/whole_file.h"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/strand.hpp>

namespace olvane_launcher {

using launcher_core::Catalog;
using launcher_core::CatalogGame;
using launcher_core::Platform;
using launcher_core::Release;
using launcher_core::StoreError;
using launcher_core::StoreErrorKind;
using launcher_core::StoreResult;
using launcher_core::Task;

namespace asio = boost::asio;

namespace {

auto library_log() { return launcher_core::log::target("olvane_launcher::library"); }

// The store's cap on one answer; a cached catalog above it cannot be one the
// launcher wrote.
constexpr std::uintmax_t cached_catalog_cap = 33'554'432;

std::optional<std::string> read_cached_catalog(const std::filesystem::path& path) {
  std::error_code error;
  // Only a plain file is read: opening a pipe left in its place would block.
  const platform::FileInfo info = platform::file_info(path, platform::Links::Follow, error);
  if (error || !info.is_regular || info.size > cached_catalog_cap) return std::nullopt;
  std::string text;
  if (platform::read_whole_file(path, text, cached_catalog_cap)) return std::nullopt;
  if (!launcher_core::unicode::is_valid_utf8(text)) return std::nullopt;
  return text;
}

// Writes catalog.tmp, flushes it to the disk and renames it onto
// catalog.json; the system's error text on failure.
std::optional<std::string> write_cached_catalog(const std::filesystem::path& dir, const std::string& body) {
  const std::filesystem::path temporary = dir / "catalog.tmp";
  (void)platform::create_folders(dir);
  // A catalog.tmp left by an earlier failed write is replaced.
  (void)platform::remove_file(temporary);
  if (auto error = platform::write_file_atomically(dir / "catalog.json", temporary, body)) return error.message();
  return std::nullopt;
}

}  // namespace

StoreResult<Catalog> open_signed_catalog(std::string_view envelope, std::span<const launcher_core::TrustedKey> keys) {
  auto payload = launcher_core::open_signed_document(envelope, keys);
  if (!payload) return launcher_core::unexpected(std::move(payload).error());
  auto refused = [](const std::string& why) {
    return launcher_core::unexpected(StoreError(
        fmt::format("The signed {} is not one this launcher understands: {}", "catalog", why), StoreErrorKind::Refused));
  };
  auto catalog = launcher_core::parse_catalog(*payload);
  if (!catalog) return refused(catalog.error().text());
  if (auto broken = launcher_core::validate_catalog(*catalog); !broken) return refused(broken.error());
  return std::move(*catalog);
}

std::vector<ReleaseTarget> native_game_targets(const std::vector<CatalogGame>& games) {
  std::vector<ReleaseTarget> targets;
  for (const CatalogGame& game : games) {
    if (!game.native) continue;
    targets.push_back(ReleaseTarget{game.id, game.native->channel, game.native->platforms});
  }
  return targets;
}

Task<ReleaseOutcome> fetch_game_release(ReleaseTarget target, std::vector<Platform> platforms,
                                        std::shared_ptr<launcher_core::Store> store) {
  for (Platform platform : platforms) {
    if (std::find(target.platforms.begin(), target.platforms.end(), platform) == target.platforms.end()) continue;
    StoreResult<std::optional<Release>> outcome = co_await store->fetch_release(target.id, target.channel, platform);
    co_return ReleaseOutcome{target.id, std::move(outcome)};
  }
  co_return ReleaseOutcome{target.id, std::optional<Release>{}};
}

namespace {

// One fetch with what the rows need of its release (worked out on the
// blocking pool, each fetch's beside the others'), and a fault inside it
// counted as that game's failure.
struct FetchedRelease {
  ReleaseOutcome outcome;
  KeptRelease kept;
};

Task<FetchedRelease> guarded_fetch(ReleaseTarget target, std::vector<Platform> platforms,
                                   std::shared_ptr<launcher_core::Store> store) {
  std::string id = target.id;
  try {
    asio::thread_pool& pool = store->blocking_pool();
    ReleaseOutcome outcome = co_await fetch_game_release(std::move(target), std::move(platforms), std::move(store));
    FetchedRelease fetched{std::move(outcome), {}};
    if (fetched.outcome.outcome && *fetched.outcome.outcome) {
      auto keep = [release = std::move(*fetched.outcome.outcome)]() mutable { return KeptRelease(std::move(release)); };
      fetched.kept = co_await launcher_core::run_blocking(pool, std::move(keep));
    }
    co_return fetched;
  } catch (const std::exception& error) {
    co_return FetchedRelease{ReleaseOutcome{id, launcher_core::unexpected(StoreError(error.what(), StoreErrorKind::Refused))}, {}};
  }
}

struct FetchedReleases {
  std::vector<ReleaseOutcome> outcomes;
  std::vector<KeptRelease> kept;
};

// Every target's release at once, the outcomes in target order.
Task<FetchedReleases> fetch_all_releases(SharedLibrary library, std::vector<ReleaseTarget> targets) {
  FetchedReleases fetched;
  if (targets.empty()) co_return fetched;
  // Each fetch on a strand of its own, so that the fetches share the io
  // threads instead of taking turns on this run's strand; their CPU work
  // goes to the blocking pool. The group hands its results back on this
  // run's strand.
  using Strand = asio::strand<asio::any_io_executor>;
  using Op = decltype(asio::co_spawn(std::declval<Strand>(), guarded_fetch({}, {}, nullptr), asio::deferred));
  std::vector<Op> ops;
  ops.reserve(targets.size());
  for (const ReleaseTarget& target : targets)
    ops.push_back(asio::co_spawn(asio::make_strand(library->executor),
                                 guarded_fetch(target, library->platforms, library->store), asio::deferred));
  auto group = asio::experimental::make_parallel_group(std::move(ops));
  auto [order, errors, results] = co_await group.async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
  (void)order;
  fetched.kept.resize(results.size());
  for (std::size_t i = 0; i < results.size(); ++i) {
    if (errors[i]) {
      fetched.outcomes.push_back(ReleaseOutcome{
          targets[i].id, launcher_core::unexpected(StoreError("the release fetch failed", StoreErrorKind::Refused))});
    } else {
      fetched.outcomes.push_back(std::move(results[i].outcome));
      fetched.kept[i] = std::move(results[i].kept);
    }
  }
  co_return fetched;
}

// Clears the refresh slot and completes the run's handles on every way out
// of a run, a fault included, so that later refreshes are never stuck
// behind a run that died.
struct RefreshEnd {
  SharedLibrary library;
  RefreshHandle handle;
  ~RefreshEnd() {
    library->refreshes.release(handle);
    handle.complete();
  }
};

// Writes the catalog's bytes as the cache of the next start, if there are
// any; a failure is logged.
Task<void> keep_catalog_cache(SharedLibrary library, std::optional<std::string> bytes) {
  if (!bytes) co_return;
  const std::filesystem::path dir = library->cache_dir;
  auto write = [dir, bytes = std::move(*bytes)] { return write_cached_catalog(dir, bytes); };
  std::optional<std::string> failure = co_await launcher_core::run_blocking(library->blocking_pool, std::move(write));
  if (failure) library_log()->error("{}: {}", (dir / "catalog.json").string(), *failure);
}

Task<void> refresh_steps(SharedLibrary library) {
  bool reached = true;
  std::optional<std::string> cache_bytes;  // the catalog to keep for the next start
  std::optional<launcher_core::Url> url = launcher_core::join_url(library->store->root(), "catalog.json");
  if (!url) fatal_stop("a release host path joins its root");
  StoreResult<std::optional<std::string>> body = co_await library->store->get_bounded(*url);
  if (!body) {
    if (body.error().kind == StoreErrorKind::Network)
      reached = false;
    else
      library_log()->error("catalog: {}", body.error().message);
  } else if (*body) {
    StoreResult<Catalog> fetched = open_signed_catalog(**body, library->store->trusted_keys());
    if (!fetched) {
      if (fetched.error().kind == StoreErrorKind::Network)
        reached = false;
      else
        library_log()->error("catalog: {}", fetched.error().message);
    } else {
      bool replaced = false;
      {
        auto state = library->lock_state();
        if (!(fetched->issued_at < state->catalog.issued_at)) {
          state->catalog = std::move(*fetched);
          replaced = true;
        }
      }
      if (replaced) cache_bytes = std::move(**body);
    }
  }

  // The install states are read (one job of the blocking pool) and the
  // catalog's cache is written (a flushed write, slow on a busy disk) while
  // the releases are fetched: the fetches need only the catalog, and the
  // states are taken into the library before the releases, as when one
  // waited for the other.
  std::vector<ReleaseTarget> targets;
  {
    auto state = library->lock_state();
    targets = native_game_targets(state->catalog.games);
  }
  using namespace asio::experimental::awaitable_operators;
  auto [outcomes, kept] = co_await (load_install_states(library) && fetch_all_releases(library, std::move(targets)) &&
                                    keep_catalog_cache(library, std::move(cache_bytes)));

  // The releases replaced are destroyed after the lock is released: freeing
  // 200 releases of many files each is no work to hold the lock for.
  std::vector<KeptRelease> replaced(outcomes.size());
  // The update sizes of the releases taken, worked out before the lock.
  std::vector<std::pair<std::string, const KeptRelease*>> taken;
  for (std::size_t i = 0; i < outcomes.size(); ++i)
    if (outcomes[i].outcome) taken.emplace_back(outcomes[i].id, &kept[i]);
  std::vector<KnownSize> sizes = sizes_for_releases(*library, taken);
  {
    auto state = library->lock_state();
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
      ReleaseOutcome& outcome = outcomes[i];
      if (outcome.outcome) {
        KeptRelease& entry = state->releases[outcome.id];
        replaced[i] = std::move(entry);
        entry = std::move(kept[i]);
      } else if (outcome.outcome.error().kind == StoreErrorKind::Network) {
        reached = false;
      } else {
        library_log()->error("{} release: {}", outcome.id, outcome.outcome.error().message);
        state->releases[outcome.id] = std::nullopt;
      }
    }
    state->offline = !reached;
    keep_sizes(*state, std::move(sizes));
  }
  settle_update_sizes(*library);
  library->announce();
}

}  // namespace

Task<void> refresh_catalog(SharedLibrary library, RefreshHandle handle) {
  RefreshEnd end{library, handle};
  co_await refresh_steps(library);
}

Task<void> RefreshHandle::wait() const {
  auto done = done_;
  co_await done->wait();
}

std::optional<RefreshHandle> RefreshSlot::in_flight() const {
  std::lock_guard lock(mutex_);
  return run_;
}

std::optional<RefreshSlot::TimePoint> RefreshSlot::last_start() const {
  std::lock_guard lock(mutex_);
  return last_start_;
}

RefreshSlot::Claim RefreshSlot::join_or_claim(TimePoint now) {
  std::lock_guard lock(mutex_);
  if (run_) return Claim{*run_, false};
  last_start_ = now;
  run_.emplace();
  return Claim{*run_, true};
}

void RefreshSlot::release(const RefreshHandle& run) {
  std::lock_guard lock(mutex_);
  if (run_ && run_->same_run(run)) run_.reset();
}

RefreshHandle start_refresh(SharedLibrary library) {
  RefreshSlot::Claim claim = library->refreshes.join_or_claim(library->clock());
  // The run starts after the slot's lock is released, like every task.
  if (claim.started)
    start_task(library->executor, refresh_catalog(library, claim.run), std::nullopt, "olvane_launcher::library");
  return claim.run;
}

void refresh_if_stale(SharedLibrary library) {
  if (std::optional<RefreshSlot::TimePoint> last = library->refreshes.last_start()) {
    const auto now = library->clock();
    if (now < *last) return;
    if (now - *last < std::chrono::seconds(300)) return;
  }
  (void)start_refresh(std::move(library));
}

Task<void> load_library(SharedLibrary library, std::chrono::milliseconds period) {
  (void)platform::create_folders(library->cache_dir / "covers");
  const std::filesystem::path cached = library->cache_dir / "catalog.json";
  auto read = [cached] { return read_cached_catalog(cached); };
  std::optional<std::string> text = co_await launcher_core::run_blocking(library->blocking_pool, std::move(read));
  if (text) {
    StoreResult<Catalog> catalog = open_signed_catalog(*text, library->store->trusted_keys());
    if (catalog) {
      auto state = library->lock_state();
      if (state->catalog.issued_at < catalog->issued_at) state->catalog = std::move(*catalog);
    }
  }

  co_await load_install_states(library);

  std::vector<std::string> ids;
  {
    auto state = library->lock_state();
    for (const CatalogGame& game : state->catalog.games) ids.push_back(game.id);
  }
  if (!ids.empty()) {
    auto executor = co_await asio::this_coro::executor;
    using Op = decltype(asio::co_spawn(executor, can_start_game(library, std::string()), asio::deferred));
    std::vector<Op> checks;
    for (const std::string& id : ids) checks.push_back(asio::co_spawn(executor, can_start_game(library, id), asio::deferred));
    auto group = asio::experimental::make_parallel_group(std::move(checks));
    auto [order, errors, verdicts] = co_await group.async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
    (void)order;
    (void)errors;
    (void)verdicts;
  }
  library->announce();

  // What killed or failed runs left in the game folders goes once the rows
  // are shown, in the background (its verified files kept for reuse); it
  // never holds a game's lock for long and gives way to any action.
  launcher_core::spawn(co_await asio::this_coro::executor, launcher_core::tidy_all_games(library->installer),
                       "olvane_launcher::library");

  RefreshHandle first = start_refresh(library);
  co_await first.wait();
  for (;;) {
    const bool slept = co_await launcher_core::sleep_for(period);
    if (!slept) co_return;
    RefreshHandle next = start_refresh(library);
    co_await next.wait();
  }
}

}  // namespace olvane_launcher
