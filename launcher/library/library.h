#pragma once
// The game library: the one shared object through which the views see the
// games. It keeps the catalog in force with every native game's release and
// install state, the jobs that run for games, which games run, the notices
// shown with games and the covers loaded in this run, all behind one lock;
// it loads and refreshes the catalog with its disk cache, runs the per-game
// actions, starts games and loads covers.
//
// Locks: `Library::state` is held only while the maps are read or changed,
// never across a network, timer, task or process wait. Order across the
// program: the installer's progress-reporter lock, then `Library::state`,
// then the account state's lock. `Library::refresh` comes before
// `Library::last_refresh`; neither is taken while `Library::state` is held.
// Every change a view must show is followed, after the lock is released, by
// one unit message on `Library::changed`.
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
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/thread_pool.hpp>

#include "core/common/store_error.h"
#include "core/installer/installer.h"
#include "core/runtime/cancel_token.h"
#include "core/runtime/runtime.h"
#include "core/schema/catalog.h"
#include "core/schema/platform.h"
#include "core/schema/release.h"
#include "core/store/store.h"
#include "launcher/account/stored.h"
#include "launcher/library/kept_release.h"
#include "launcher/library/processes.h"
#include "launcher/library/shared_outcome.h"
#include "launcher/shell/ui_channels.h"

namespace olvane_launcher {

using launcher_core::Catalog;
using launcher_core::CatalogGame;
using launcher_core::Cover;
using launcher_core::CoverType;
using launcher_core::InstallProgress;
using launcher_core::InstallState;
using launcher_core::Platform;
using launcher_core::Release;
using launcher_core::StoreError;
using launcher_core::StoreErrorKind;
using launcher_core::StoreResult;
using launcher_core::Task;

// ---- actions, jobs, answers ------------------------------------------------

enum class LibraryAction : std::uint8_t { Install, Update, Play, Cancel, Repair, Uninstall, Website, Offer, Waitlist };

// "Install", "Update", ... exactly the variant's name.
std::string_view library_action_name(LibraryAction action);

enum class JobKind : std::uint8_t { Install, Update, Repair, Uninstall };

// "Install", "Update", "Repair" or "Uninstall".
std::string_view job_kind_name(JobKind kind);

// The answer of can_start_game.
enum class RunningCheck : std::uint8_t { Running = 0, NotRunning = 1, Unknown = 2 };

// An installer operation running for a game.
struct Job {
  launcher_core::CancelToken cancel;
  std::optional<InstallProgress> progress;  // none until the first report
  JobKind kind = JobKind::Install;
};

// The bytes of one cover image, shared and never changed, with its type.
struct CoverImage {
  std::shared_ptr<const std::string> bytes;
  CoverType type{};
};

// The re-check task of a game seen running: firing `stop` cancels the task;
// `id` tells this watcher from a later one of the same game.
struct Watcher {
  launcher_core::CancelToken stop;
  std::uint64_t id = 0;
};

// ---- what the library needs of the account session ------------------------

// The account's answer about one game with an access rule.
enum class AccessVerdict : std::uint8_t { MayPlay = 0, Locked = 1, Checking = 2 };

// A game session for a started game.
struct GameSessionGrant {
  std::string subject;
  std::string token;
};

// The account session as the library uses it. Start-up builds it over the
// shared account state (account_services); every call takes the account
// state's lock only briefly, apart from `with_subject`.
struct AccountServices {
  // The data folder of the account state (its Handoff folder lives there).
  std::filesystem::path data_folder;
  // Whether a sign-in is stored.
  std::function<bool()> is_signed_in;
  // The access verdict for a game's rule; may start a background check.
  std::function<AccessVerdict(const std::string& id, const launcher_core::Access& access)> schedule_access_refresh;
  // The saved waitlist place of a game: only while signed in, only when the
  // account is not known to be allowed, and only when one is saved.
  std::function<std::optional<account::WaitlistPlace>(const std::string& id)> saved_waitlist_place;
  // A game session for the game, or none; may be abandoned at any wait.
  std::function<Task<std::optional<GameSessionGrant>>(std::string id)> game_session;
  // Runs write(issuer) while holding the account state's lock, when a
  // sign-in whose subject equals `subject` byte for byte is stored; false
  // (and nothing run) otherwise.
  std::function<bool(const std::string& subject, const std::function<void(const std::string& issuer)>& write)>
      with_subject;
  // The handoff file's path of a game (none for an id no file may be named
  // after), and its removal (failures ignored).
  std::function<std::optional<std::filesystem::path>(const std::string& id)> handoff_path;
  std::function<void(const std::string& id)> remove_handoff_file;
};

// ---- the state -------------------------------------------------------------

struct LibraryState {
  Catalog catalog;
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
  std::map<std::string, std::string> notices;
  std::map<std::string, CoverImage> covers;
  bool offline = false;
};

// ---- game rows -------------------------------------------------------------

struct GameStatus {
  // A browser game; never installed.
  struct Web {
    bool operator==(const Web&) const = default;
  };
  // A native game about which nothing is known yet.
  struct Unknown {
    bool operator==(const Unknown&) const = default;
  };
  // A native game that cannot be installed now, and why.
  struct Message {
    std::string text;
    bool operator==(const Message&) const = default;
  };
  // A release can be installed; size = every listed file's size summed.
  struct Available {
    std::string version;
    std::uint64_t size = 0;
    bool operator==(const Available&) const = default;
  };
  // A job runs for the game.
  struct Busy {
    std::optional<InstallProgress> progress;
    JobKind kind = JobKind::Install;
  };
  // Installed; update = the newer release's version and download size.
  struct Installed {
    std::string version;
    std::optional<std::pair<std::string, std::uint64_t>> update;
    bool up_to_date = false;
    bool operator==(const Installed&) const = default;
  };
  // The account may not play the game, or that is being checked.
  struct Access {
    std::optional<account::WaitlistPlace> waitlist;
    std::string text;
    bool checking = false;
    bool installed = false;
    bool operator==(const Access&) const = default;
  };

  std::variant<Web, Unknown, Message, Available, Busy, Installed, Access> value;
};

// The per-game snapshot the views draw; owns all its texts.
struct GameRow {
  std::string id;
  std::string name;
  std::string tagline;
  std::string description;
  std::optional<Cover> cover;
  std::optional<std::string> website;
  std::optional<std::string> offer_label;
  std::optional<std::string> notice;
  GameStatus status;
  bool has_waitlist = false;
  bool running = false;
};

// ---- the library -----------------------------------------------------------

// What start-up hands the library.
struct LibraryParts {
  std::filesystem::path cache_dir;  // the data folder's "Cache"
  std::vector<Platform> platforms{Platform::Win32X64};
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
  Catalog shipped_catalog;
  // The run time: its executor runs the library's tasks, its blocking pool
  // the file reads and the process listing.
  boost::asio::any_io_executor executor;
  boost::asio::thread_pool* blocking_pool = nullptr;
  // The process listing slot; one is made over the blocking pool when none
  // is given.
  std::shared_ptr<ProcessLister> processes;
  // The monotonic clock of the 300 s rule of refresh_if_stale.
  std::function<std::chrono::steady_clock::time_point()> clock;
};

class Library;
using SharedLibrary = std::shared_ptr<Library>;

// The shared handle of one catalog refresh run: every copy completes when
// that run has completed; dropping copies never stops the run.
class RefreshHandle {
 public:
  RefreshHandle() : done_(std::make_shared<SharedOutcome<bool>>()) {}
  Task<void> wait() const;
  bool is_done() const { return done_->is_set(); }
  bool same_run(const RefreshHandle& other) const { return done_ == other.done_; }
  // Marks the run complete; only the run itself calls it.
  void complete() const { done_->set(true); }

 private:
  std::shared_ptr<SharedOutcome<bool>> done_;
};

class Library {
 public:
  explicit Library(LibraryParts parts);
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  // Fixed at construction.
  const std::filesystem::path cache_dir;
  const std::vector<Platform> platforms;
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

  // One unit message on the changed channel; a closed channel is ignored.
  void announce() const;

  // The three locks.
  mutable std::mutex state_mutex;
  LibraryState state;
  std::mutex refresh_mutex;
  std::optional<RefreshHandle> refresh;
  std::mutex last_refresh_mutex;
  std::optional<std::chrono::steady_clock::time_point> last_refresh;

  // Bookkeeping of the watchers and the cover loads (under state_mutex).
  std::uint64_t next_watcher_id = 0;
  std::map<std::string, std::shared_ptr<SharedOutcome<std::optional<CoverImage>>>> cover_loads;

 private:
  Library(LibraryParts parts, int);
};

// The held lock with the state it guards.
class LockedLibraryState {
 public:
  explicit LockedLibraryState(Library& library) : lock_(library.state_mutex), state_(library.state) {}
  LibraryState& operator*() const { return state_; }
  LibraryState* operator->() const { return &state_; }
  void unlock() { lock_.unlock(); }

 private:
  std::unique_lock<std::mutex> lock_;
  LibraryState& state_;
};

LockedLibraryState lock_library_state(Library& library);

// Starts a task on the executor without running any of it on the calling
// thread, so that a caller may hold a lock the task takes. With a token,
// firing it cancels the task.
void start_task(const boost::asio::any_io_executor& executor, Task<void> task,
                std::optional<launcher_core::CancelToken> token, std::string log_target);

// One row per catalog game, in catalog order. Called on the UI thread.
std::vector<GameRow> game_rows(Library& library);

bool is_installed(Library& library, const std::string& id);

// The latest release when it differs from the installed one and is not
// published earlier; the caller holds the lock.
std::optional<Release> update_available(const LibraryState& state, const std::string& id);

// In the launched set, or seen running by the latest scan; the caller holds
// the lock.
bool is_game_running(const LibraryState& state, const std::string& id);

// Sets "Close {} first." as the game's notice and announces.
void set_close_first_notice(Library& library, const std::string& id);

// Reads every native game's state.json into the state (no announcement).
Task<void> load_install_states(SharedLibrary library);

CatalogGame clone_catalog_game(const CatalogGame& game);

// ---- catalog load and refresh -------------------------------------------

// The release target of a native game: its id, channel and platforms.
struct ReleaseTarget {
  std::string id;
  std::string channel;
  std::vector<Platform> platforms;
};

// The outcome of one game's release fetch: a release, none, or an error.
struct ReleaseOutcome {
  std::string id;
  StoreResult<std::optional<Release>> outcome;
};

// A signed catalog envelope opened, read and checked.
StoreResult<Catalog> open_signed_catalog(std::string_view envelope, std::span<const launcher_core::TrustedKey> keys);

std::vector<ReleaseTarget> native_game_targets(const std::vector<CatalogGame>& games);

Task<ReleaseOutcome> fetch_game_release(ReleaseTarget target, std::vector<Platform> platforms,
                                        std::shared_ptr<launcher_core::Store> store);

// The start-up task: the cached catalog, install states and running games,
// then a refresh at once and again `period` after each refresh has ended.
// Never completes.
Task<void> load_library(SharedLibrary library, std::chrono::milliseconds period = std::chrono::seconds(1800));

// Starts a refresh run unless one is in flight; a handle of the run either
// way. Callable from any thread: the run goes to the library's executor.
RefreshHandle start_refresh(SharedLibrary library);

// Starts a refresh unless the last one started less than 300 s ago; does not
// wait for it. Callable from any thread (the main window calls it when it
// becomes active).
void refresh_if_stale(SharedLibrary library);

// One refresh run; only start_refresh makes them.
Task<void> refresh_catalog(SharedLibrary library, RefreshHandle handle);

// ---- running games --------------------------------------------------------

// How many listed processes run from the game's installed version folder: 0
// without an install state; none when the scan failed.
Task<std::optional<std::uint64_t>> scan_game_running(SharedLibrary library, std::string id);

// The check the actions run before they touch a game; records what it saw.
Task<RunningCheck> can_start_game(SharedLibrary library, std::string id);

// Stores one scan result (and starts or stops the game's watcher).
// `watcher` is the id of the calling watcher, or 0 for every other caller; a
// watcher that is no longer the game's own records nothing.
void record_running_state(SharedLibrary library, const std::string& id, std::optional<std::uint64_t> scan,
                          std::uint64_t watcher = 0);

// The re-check task of a game seen running; ends only when stopped.
Task<void> running_watcher(SharedLibrary library, std::string id, std::uint64_t watcher);

// ---- actions --------------------------------------------------------------

// Runs what the user asked for on one game; every outcome shows through the
// state, the questions and links sent to the UI thread, and the installer.
Task<void> run_library_action(SharedLibrary library, std::string id, LibraryAction action);

// True when the game's files may be replaced now.
Task<bool> confirm_game_closed(SharedLibrary library, CatalogGame game, JobKind kind);

// What ask_ui_confirm gives: the answer to wait for, and whether the
// question went out at all.
struct ConfirmSent {
  std::optional<ConfirmAnswer> answer;
  bool sent = false;
};

ConfirmSent ask_ui_confirm(const UiRequestSender& sender, std::string title, std::string detail,
                           const char* confirm_label);

// True only when the question went out and the user chose its label.
Task<bool> wait_for_confirm_answer(ConfirmSent sent);

// Opens a link taken from catalog data: only an https URL, as the URL
// parser writes it; anything else is dropped without a word.
void ask_ui_open_url(const UiRequestSender& sender, std::string_view url);

// The body of a job's progress callback.
void record_job_progress(Library& library, const std::string& id, const InstallProgress& progress);

// ---- play -----------------------------------------------------------------

// The arguments a started game gets: its launch arguments, then, only with a
// handoff file, "++" (unless an argument is exactly "--" or "++") and
// "--olvane-launcher-session=<path>".
std::vector<std::string> game_arguments(const std::vector<std::string>& launch_args,
                                        const std::optional<std::filesystem::path>& handoff);

// The compact JSON text of a session handoff file.
std::string session_handoff_text(std::string_view issuer, std::string_view game, std::string_view subject,
                                 std::string_view session_token);

// Writes the handoff file of an accounts game; its path, or none.
Task<std::optional<std::filesystem::path>> write_session_handoff(AccountServices account, std::string id);

// Starts an installed native game (after the checks of the Play action).
Task<void> play_native_game(SharedLibrary library, CatalogGame game);

// Waits for a started game's end and clears its running state.
Task<void> watch_started_game(SharedLibrary library, std::string id, platform::DetachedProcess process);

// ---- covers ---------------------------------------------------------------

// The bytes of one cover named by the catalog in force: memory, the
// compiled-in covers, the disk cache, or a verified download. Loads of one
// cover at the same time share one load.
Task<std::optional<CoverImage>> load_cover(SharedLibrary library, std::string sha256);

}  // namespace olvane_launcher
