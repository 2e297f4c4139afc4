#include "launcher/library/install_states.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "launcher/library/kept_states.h"
#include "launcher/library/library.h"
#include "launcher/library/update_sizes.h"
#include "platform/remove_tree.h"
#include "platform/whole_file.h"

namespace olvane_launcher {

using launcher_core::CatalogGame;
using launcher_core::Task;

namespace asio = boost::asio;

namespace {

// What one game's reading found.
struct StateRead {
  enum class Kind { None, Same, Kept, Read } kind = Kind::None;
  // The file's identity when it is settled, to be recorded with the state.
  std::optional<platform::FileIdentity> identity;
  KeptInstall kept;                                  // Kind::Kept
  std::optional<launcher_core::InstallState> state;  // Kind::Read, not yet checked
};

// One game's state.json: left as it is when its identity is the one the
// library's entry was made from, taken from its compact form when that was
// made from this very file, read in full otherwise.
StateRead read_one_state(const Library& library, const std::string& id,
                         const std::optional<platform::FileIdentity>& known, std::chrono::system_clock::time_point now) {
  StateRead read;
  auto folder = library.installer->game_dir(id);
  if (!folder) return read;
  std::error_code error;
  const platform::FileIdentity identity = platform::file_identity(*folder / "state.json", error);
  if (error) {
    // A game uninstalled since its state was kept: its compact form goes too.
    if (known && error == std::errc::no_such_file_or_directory)
      (void)platform::remove_file(kept_state_path(library.cache_dir, id));
    return read;
  }
  if (settled(identity, now)) {
    read.identity = identity;
    if (known && *known == identity) {
      read.kind = StateRead::Kind::Same;
      return read;
    }
    std::string bytes;
    if (!platform::read_whole_file(kept_state_path(library.cache_dir, id), bytes)) {
      if (auto kept = read_kept_state(bytes, identity, id)) {
        read.kind = StateRead::Kind::Kept;
        read.kept = std::move(*kept);
        read.kept.set_source(identity);
        return read;
      }
    }
  }
  // Read after the identity was taken: a change in between shows as another
  // identity at the next reading.
  read.state = library.installer->read_state_unvalidated(id);
  read.kind = read.state ? StateRead::Kind::Read : StateRead::Kind::None;
  return read;
}

}  // namespace

Task<void> load_install_states(SharedLibrary library) {
  std::vector<std::string> ids;
  std::vector<std::optional<platform::FileIdentity>> known;
  {
    auto state = library->lock_state();
    for (const CatalogGame& game : state->catalog.games) {
      if (!game.native) continue;
      ids.push_back(game.id);
      auto entry = state->installs.find(game.id);
      known.push_back(entry != state->installs.end() && entry->second ? entry->second.source() : std::nullopt);
    }
  }
  if (ids.empty()) co_return;
  // Every game's state looked at in one job of the blocking pool, one after
  // another. Then each state read in full has its release rules, its label
  // and its contents index worked out side by side on the pool, and each of
  // them spreads a large release over the pool's threads too: for a state
  // of 100,000 files each is tens of milliseconds of CPU work on one thread,
  // which would hold up the refresh.
  auto read_all = [library, ids, known, now = library->wall_clock()] {
    std::vector<StateRead> reads;
    reads.reserve(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) reads.push_back(read_one_state(*library, ids[i], known[i], now));
    return reads;
  };
  std::vector<StateRead> reads;
  std::vector<std::size_t> fresh;  // states read in full and found valid, to keep in the cache
  try {
    reads = co_await launcher_core::run_blocking(library->blocking_pool, std::move(read_all));
    struct Worked {
      bool valid = false;
      std::string label;
      ReleaseFacts facts;
    };
    std::vector<Worked> worked(reads.size());
    const launcher_core::Parallel parallel = launcher_core::parallel_on(library->blocking_pool);
    auto executor = co_await asio::this_coro::executor;
    using Op = decltype(asio::co_spawn(executor, launcher_core::run_blocking(library->blocking_pool, [] {}),
                                       asio::deferred));
    std::vector<Op> jobs;
    auto add_job = [&](auto job) {
      jobs.push_back(
          asio::co_spawn(executor, launcher_core::run_blocking(library->blocking_pool, std::move(job)), asio::deferred));
    };
    for (std::size_t i = 0; i < reads.size(); ++i) {
      if (reads[i].kind != StateRead::Kind::Read) continue;
      const launcher_core::Release* release = &reads[i].state->release;
      Worked* into = &worked[i];
      add_job([release, into, parallel] { into->valid = launcher_core::validate_release(*release, parallel).has_value(); });
      add_job([release, into, parallel] { into->label = launcher_core::release_label(*release, parallel); });
      add_job([release, into, parallel] { into->facts = release_contents(*release, parallel); });
    }
    if (!jobs.empty()) {
      auto group = asio::experimental::make_parallel_group(std::move(jobs));
      auto [order, errors] = co_await group.async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
      (void)order;
      for (const std::exception_ptr& error : errors)
        if (error) co_return;
    }
    for (std::size_t i = 0; i < reads.size(); ++i) {
      if (reads[i].kind != StateRead::Kind::Read) continue;
      if (!worked[i].valid) {
        reads[i].kind = StateRead::Kind::None;
        continue;
      }
      worked[i].facts.label = std::move(worked[i].label);
      reads[i].kept = KeptInstall(std::move(*reads[i].state), std::move(worked[i].facts));
      reads[i].state.reset();
      if (reads[i].identity) {
        reads[i].kept.set_source(*reads[i].identity);
        fresh.push_back(i);
      }
    }
  } catch (const std::exception&) {
    co_return;
  }
  // The update sizes of the states taken in are worked out before the lock
  // is taken, so that the rows only copy them.
  static const KeptInstall not_installed;
  std::vector<std::pair<std::string, const KeptInstall*>> taken;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (reads[i].kind == StateRead::Kind::Same) continue;
    taken.emplace_back(ids[i], reads[i].kind == StateRead::Kind::None ? &not_installed : &reads[i].kept);
  }
  std::vector<KnownSize> sizes = sizes_for_installs(*library, taken);
  {
    auto state = library->lock_state();
    for (const auto& [id, kept] : taken) state->installs[id] = *kept;
    keep_sizes(*state, std::move(sizes));
  }
  settle_update_sizes(*library);
  if (fresh.empty()) co_return;
  // The compact forms of the states read in full, for the next reading in a
  // later run; a failure only means the next run reads the file again.
  auto keep = [library, ids, reads = std::move(reads), fresh = std::move(fresh)] {
    for (const std::size_t i : fresh) (void)write_kept_state(library->cache_dir, ids[i], reads[i].kept, *reads[i].identity);
  };
  try {
    co_await launcher_core::run_blocking(library->blocking_pool, std::move(keep));
  } catch (const std::exception&) {
  }
}

}  // namespace olvane_launcher
