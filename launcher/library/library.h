#pragma once
// The game library: the one shared object through which the views see the
// games. It keeps the catalog in force with every native game's release and
// install state, the jobs that run for games, which games run, the notices
// shown with games and the covers loaded in this run, all behind one lock.
// Its flows have headers of their own: the catalog load and refresh, the
// running-game check, the actions, play, covers, and the rows the views draw.
//
// Locks: the state is reached only through `Library::lock_state`, whose
// view holds the lock for as long as it lives. It is held only while the
// state is read or changed, never across a network, timer, task or process
// wait, and nothing is spawned or posted while it is held: a task the
// holder asks for starts once the view has let the lock go. Order across
// the program: the installer's progress-reporter lock, then the library's
// state, then the account state's lock. The refresh slot has a lock of its
// own, never taken while the state is held. Every change a view must show
// is followed, after the lock is released, by one unit message on
// `Library::changed`.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/thread_pool.hpp>

#include "core/installer/installer.h"
#include "core/runtime/cancel_token.h"
#include "core/runtime/runtime.h"
#include "core/schema/catalog.h"
#include "core/schema/platform.h"
#include "core/schema/release.h"
#include "core/store/store.h"
#include "launcher/library/account_services.h"
#include "launcher/library/actions.h"
#include "launcher/library/covers.h"
#include "launcher/library/install_states.h"
#include "launcher/library/kept_release.h"
#include "launcher/library/processes.h"
#include "launcher/library/refresh.h"
#include "launcher/library/running.h"
#include "launcher/library/shared_outcome.h"
#include "launcher/shell/ui_channels.h"

namespace olvane_launcher {

struct LibraryState {
  launcher_core::Catalog catalog;
  // Latest release for this launcher's platforms: no entry = nothing known
  // yet; an entry holding none = there is none (or the last fetch failed for
  // a reason other than reaching the host). Entries are never removed.
  // Make the value before taking the lock: that is when its facts are
  // worked out.
  std::map<std::string, KeptRelease> releases;
  // state.json as last read; an entry holding none = not installed.
  std::map<std::string, KeptInstall> installs;
  // Each installed game's update download size, for the releases it was
  // worked out for; game_rows fills and checks it.
  std::map<std::string, UpdateSize> update_sizes;
  std::map<std::string, Job> jobs;
  // Games this launcher started that have not ended yet.
  std::set<std::string> launched;
  // Games found running by a process scan: false = the latest scan saw it,
  // true = seen earlier, the latest re-check could not scan.
  std::map<std::string, bool> scanned;
  std::map<std::string, Watcher> watchers;
  std::uint64_t next_watcher_id = 0;
  std::map<std::string, std::string> notices;
  std::map<std::string, CoverImage> covers;
  // The cover loads in flight, one per cover, that later asks join.
  std::map<std::string, std::shared_ptr<SharedOutcome<std::optional<CoverImage>>>> cover_loads;
  bool offline = false;
};

// What start-up hands the library.
struct LibraryParts {
  std::filesystem::path cache_dir;  // the data folder's "Cache"
  std::vector<launcher_core::Platform> platforms{launcher_core::Platform::Win32X64};
  std::chrono::milliseconds recheck_period{std::chrono::seconds(10)};
  std::shared_ptr<launcher_core::Store> store;
  std::shared_ptr<launcher_core::Installer> installer;
  // Cover SHA-256 -> the compiled-in image bytes.
  std::map<std::string, std::shared_ptr<const std::string>> shipped_covers;
  // Both senders are required.
  std::optional<ChangedSender> changed;
  std::optional<UiRequestSender> ui_requests;
  AccountServices account;
  // The compiled shipped catalog; the state starts with a copy of it.
  launcher_core::Catalog shipped_catalog;
  // The run time: its executor runs the library's tasks, its blocking pool
  // the file reads and the process listing.
  boost::asio::any_io_executor executor;
  boost::asio::thread_pool* blocking_pool = nullptr;
  // The process listing slot; one is made over the blocking pool when none
  // is given.
  std::shared_ptr<ProcessLister> processes;
  // The monotonic clock of the 300 s rule of refresh_if_stale.
  std::function<std::chrono::steady_clock::time_point()> clock;
  // The system clock, against which files' change times are judged.
  std::function<std::chrono::system_clock::time_point()> wall_clock;
};

class Library;

// The library's state with its lock held, for as long as the view lives.
// Tasks asked for through it start after the lock is released, in the
// order they were asked for.
class LockedLibraryState {
 public:
  LockedLibraryState(const LockedLibraryState&) = delete;
  LockedLibraryState& operator=(const LockedLibraryState&) = delete;
  ~LockedLibraryState() { unlock(); }

  LibraryState& operator*() const { return state_; }
  LibraryState* operator->() const { return &state_; }

  // Starts the task (as start_task does) once the lock is released.
  void start_after_unlock(launcher_core::Task<void> task, std::optional<launcher_core::CancelToken> token,
                          std::string log_target);

  // Releases the lock, then starts the tasks asked for; the view is done.
  void unlock();

 private:
  friend class Library;
  LockedLibraryState(std::mutex& mutex, LibraryState& state, const boost::asio::any_io_executor& executor)
      : lock_(mutex), state_(state), executor_(executor) {}

  struct Start {
    launcher_core::Task<void> task;
    std::optional<launcher_core::CancelToken> token;
    std::string log_target;
  };

  std::unique_lock<std::mutex> lock_;
  LibraryState& state_;
  const boost::asio::any_io_executor& executor_;
  std::vector<Start> starts_;
};

class Library {
 public:
  explicit Library(LibraryParts parts);
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  // Fixed at construction.
  const std::filesystem::path cache_dir;
  const std::vector<launcher_core::Platform> platforms;
  const std::chrono::milliseconds recheck_period;
  const std::shared_ptr<launcher_core::Store> store;
  const std::shared_ptr<launcher_core::Installer> installer;
  const std::map<std::string, std::shared_ptr<const std::string>> shipped_covers;
  const ChangedSender changed;
  const UiRequestSender ui_requests;
  const AccountServices account;
  const boost::asio::any_io_executor executor;
  boost::asio::thread_pool& blocking_pool;
  const std::shared_ptr<ProcessLister> processes;
  const std::function<std::chrono::steady_clock::time_point()> clock;
  const std::function<std::chrono::system_clock::time_point()> wall_clock;

  // The catalog refresh in flight and the last one's start.
  RefreshSlot refreshes;

  // The only way to the state: it stays locked while the view lives.
  LockedLibraryState lock_state() { return LockedLibraryState(state_mutex_, state_, executor); }

  // One unit message on the changed channel; a closed channel is ignored.
  void announce() const;

 private:
  Library(LibraryParts parts, int);

  std::mutex state_mutex_;
  LibraryState state_;
};

// Starts a task on the executor without running any of it on the calling
// thread. With a token, firing it cancels the task.
void start_task(const boost::asio::any_io_executor& executor, launcher_core::Task<void> task,
                std::optional<launcher_core::CancelToken> token, std::string log_target);

bool is_installed(Library& library, const std::string& id);

// The latest release when it is an update of the installed one: differs
// from the installed one and is not published earlier. The caller holds the
// lock; the pointer lives as long as the state's entry.
const KeptRelease* offered_update(const LibraryState& state, const std::string& id);

// The same, copied.
std::optional<launcher_core::Release> update_available(const LibraryState& state, const std::string& id);

launcher_core::CatalogGame clone_catalog_game(const launcher_core::CatalogGame& game);

}  // namespace olvane_launcher
