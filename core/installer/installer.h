#pragma once
// The installer: one root folder holding every game in a folder of its own;
// install, update and repair of a game to a signed release (built beside the
// installed version and switched over in one step), install progress, tidy
// and uninstall.
//
// A game folder holds: state.json (the InstallState), versions/<dir> (the
// installed version), staging-<dir> (a version being built), downloads/
// (<sha256>.part partial downloads) and state.<16 hex>.tmp (a state file
// being written).
#include <atomic>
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
#include <system_error>
#include <vector>

#include "core/common/store_error.h"
#include "core/json/reader.h"
#include "core/runtime/cancel_token.h"
#include "core/runtime/runtime.h"
#include "core/schema/release.h"
#include "core/schema/timestamp.h"
#include "core/store/store.h"
#include "platform/file_info.h"

namespace launcher_core {

// --- progress ---------------------------------------------------------------------

enum class InstallStage : std::uint8_t { Preparing = 0, Fetching = 1, Finishing = 2 };

struct InstallProgress {
  std::uint64_t bytes_done = 0;
  std::uint64_t bytes_total = 0;
  std::uint64_t files_done = 0;
  std::uint64_t files_total = 0;
  InstallStage stage = InstallStage::Preparing;
  bool operator==(const InstallProgress&) const = default;
};

using ProgressCallback = std::function<void(InstallProgress)>;

// The progress of one operation: every change, and the callback call that
// reports it, happen under one lock, so snapshots arrive one at a time and in
// the order of the changes. The callback must return quickly and never call
// back into the reporter; an exception from it is dropped.
class ProgressReporter {
 public:
  ProgressReporter(InstallProgress first, ProgressCallback callback);
  // Applies the change and reports.
  void update(const std::function<void(InstallProgress&)>& change);
  // Moves bytes_done by the delta, clamped to 0 .. 2^64-1, and reports.
  void add_bytes(std::int64_t delta);
  // Reports the record as it stands.
  void report();
  InstallProgress snapshot() const;

 private:
  void report_locked();
  mutable std::mutex mutex_;
  InstallProgress record_;
  ProgressCallback callback_;
};

// Adds the delta to one download attempt's counter, then to the reporter.
void attempt_progress(std::atomic<std::int64_t>& counter, ProgressReporter& sink, std::int64_t delta);

// a + b, or 2^64-1 when that does not fit.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b);

// --- install state and names ---------------------------------------------------------

struct InstallState {
  std::uint32_t schema = 1;
  std::string dir;  // the version folder inside versions
  Release release;
  Timestamp installed_at;  // installedAt
  bool operator==(const InstallState&) const = default;
};

// Record reader ("struct InstallState").
json::ReadResult<void> read_value(json::Reader& reader, InstallState& out);
// The whole text as one InstallState.
json::ReadResult<InstallState> parse_install_state(std::string_view text);
// The pretty state.json text: schema, dir, release, installedAt.
std::string install_state_text(const InstallState& state);

// The release's version, "-" and the first 10 hex digits of the SHA-256 of
// its compact text. Equal labels mean the same release.
std::string release_label(const Release& release);

// 1 to 96 characters of A-Z, a-z, 0-9, "+", "-" and ".", but not "." or "..".
bool is_install_dir_name(std::string_view name);

// "{n} B" below 1024, else KB, MB, GB or TB (powers of 1024): one decimal
// below 10 ("1.2 KB"), whole numbers from 10 on ("118 MB").
std::string format_size(std::uint64_t bytes);

// The bytes an update from `installed` to `next` downloads: each content of
// `next` once, leaving out contents the installed release has.
std::uint64_t update_download_size(const Release& next, const std::optional<Release>& installed);

// The files of a release that share one SHA-256, by index in release order.
struct ContentGroup {
  std::vector<std::size_t> indices;
};
// One group per distinct hash, in the order each hash first occurs.
std::vector<ContentGroup> content_groups(const Release& release);

// --- folder helpers (their file work runs on the blocking pool) ---------------------

// Removes the folder and everything in it, never following a link; not there
// is success.
Task<std::error_code> remove_dir_if_present(asio::thread_pool& pool, std::filesystem::path path);
// Removes one file; not there is success.
Task<std::error_code> remove_file_if_present(asio::thread_pool& pool, std::filesystem::path path);
// Creates the folders that will hold the file; a Files error on failure.
Task<StoreResult<void>> create_dirs(asio::thread_pool& pool, std::filesystem::path file);
// The names in the folder that are valid Unicode, in the system's order;
// empty when it cannot be listed.
Task<std::vector<std::string>> list_dir_names(asio::thread_pool& pool, std::filesystem::path folder);
// Writes the state to a temporary file beside the target, forces it to disk
// and renames it over the target; the system's error on failure.
Task<std::error_code> write_install_state(asio::thread_pool& pool, std::filesystem::path target, InstallState state);
std::error_code write_install_state_blocking(const std::filesystem::path& target, const InstallState& state);

// --- the installer -------------------------------------------------------------------

class Installer;

// The busy mark of one game id; dropping it (or its end) frees the id.
class GameLock {
 public:
  GameLock(GameLock&& other) noexcept;
  GameLock& operator=(GameLock&& other) noexcept;
  GameLock(const GameLock&) = delete;
  GameLock& operator=(const GameLock&) = delete;
  ~GameLock();
  void drop();
  const std::string& id() const { return id_; }

 private:
  friend class Installer;
  GameLock(std::string id, Installer* installer) : id_(std::move(id)), installer_(installer) {}
  std::string id_;
  Installer* installer_;
};

inline constexpr char install_busy_message[] = "This game is already being installed or updated";
inline constexpr char uninstall_busy_message[] = "This game is being installed or updated";
// Free space beyond the needed bytes that the disk check asks for.
inline constexpr std::uint64_t disk_space_margin = 67'108'864;

class Installer {
 public:
  // Free bytes for the calling user on the volume of a path, or none.
  using FreeSpaceQuery = std::function<std::optional<std::uint64_t>(const std::filesystem::path&)>;

  // `root` must be absolute; it is not created here. The free-space query
  // defaults to the system's.
  Installer(std::filesystem::path root, std::shared_ptr<const Store> store, FreeSpaceQuery free_space = {});
  Installer(const Installer&) = delete;
  Installer& operator=(const Installer&) = delete;

  const std::filesystem::path& root() const { return root_; }
  const Store& store() const { return *store_; }
  asio::thread_pool& blocking_pool() const { return store_->blocking_pool(); }

  // root/<id>, or the game-id sentence (Refused).
  StoreResult<std::filesystem::path> game_dir(std::string_view id) const;
  // root/<game>/versions/<dir>.
  std::filesystem::path version_dir(const InstallState& state) const;
  // The file the installed release starts from.
  StoreResult<std::filesystem::path> installed_file_path(const InstallState& state) const;

  // Marks the id busy, or fails with `message` (Busy) when it already is.
  StoreResult<GameLock> lock_game(std::string_view id, std::string_view message);

  // The game's valid install state, or none (never an error).
  Task<std::optional<InstallState>> read_state(std::string id) const;
  // The same reading and checks, on the calling thread (it blocks): for a
  // caller that reads many games' states in one job of the blocking pool.
  std::optional<InstallState> read_state_blocking(const std::string& id) const;

  // Installs or updates the game of the release under its GameLock.
  Task<StoreResult<InstallState>> install(Release release, ProgressCallback progress, CancelToken token);
  // The operation itself; the caller holds the game's GameLock. With
  // `repair` the installed release is rebuilt too.
  Task<StoreResult<InstallState>> run_install(Release release, ProgressCallback progress, CancelToken token,
                                              bool repair);
  // Fails with "Not enough disk space: ..." (Files) unless the root's volume
  // has the bytes and the margin free; a failed query passes.
  StoreResult<void> check_disk_space(std::uint64_t needed) const;

  // Removes staging leftovers, version folders other than `keep`, temporary
  // files of state writes, and partial downloads older than 7 days. The
  // files of the removed folders (but the `discard` version's) become
  // partial downloads named by their hash first, so that the next install
  // checks and reuses them instead of fetching them again. Ignores every
  // failure. The caller holds the game's lock.
  Task<void> tidy(std::filesystem::path game_folder, std::optional<std::string> keep,
                  std::optional<std::string> discard = std::nullopt);
  // Tidies one game's folder under its lock, keeping what state.json names;
  // nothing when an operation of that game runs (it tidies itself), or when
  // a state.json is there that does not read.
  Task<void> tidy_game(std::string id);

  // Where the commit of an install stands, for the crash tests: the new
  // version moved into place (state.json not yet written), and state.json
  // written (the tidy not yet run).
  enum class CommitStep { Moved, Recorded };
  using CommitHook = std::function<void(CommitStep)>;
  void set_commit_hook(CommitHook hook) { commit_hook_ = std::move(hook); }
  // Removes the game's state.json, then its folder, under its GameLock.
  Task<StoreResult<void>> uninstall(std::string id);

 private:
  friend class GameLock;
  void release_id(const std::string& id);
  Task<StoreResult<InstallState>> run_install_steps(Release release, ProgressCallback progress, CancelToken token,
                                                    bool repair);
  Task<StoreResult<InstallState>> install_locked(Release release, ProgressCallback progress, CancelToken token);
  Task<StoreResult<void>> uninstall_locked(std::string id);

  std::filesystem::path root_;
  std::shared_ptr<const Store> store_;
  FreeSpaceQuery free_space_;
  CommitHook commit_hook_;
  std::mutex busy_mutex_;
  std::set<std::string, std::less<>> busy_;
};

// Tidies the folder of every game under the installer's root (at start:
// what a killed or failed run left, and temporary state files).
Task<void> tidy_all_games(std::shared_ptr<Installer> installer);

// Whether a partial download last changed as `info` says is stale at `now`:
// more than 604,800 s (7 days) old; a change time in the future is age zero.
bool is_stale_at(const platform::FileInfo& info, std::chrono::system_clock::time_point now);

// The fetching stage of an install: fills `staging` with every file of the
// release, up to `limit` content groups at a time, reusing installed copies
// that still check out and downloading the rest. On the first failure the
// other groups are stopped and waited for, then that failure is returned.
Task<StoreResult<void>> fetch_release_files(const Installer& installer, const Release& release,
                                            std::vector<ContentGroup> groups, std::filesystem::path staging,
                                            std::map<std::string, std::filesystem::path> installed_by_hash,
                                            std::filesystem::path game_folder, ProgressReporter& reporter,
                                            CancelToken token, std::size_t limit = 4);

}  // namespace launcher_core
