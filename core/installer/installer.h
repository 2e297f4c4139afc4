#pragma once
// The installer: one root folder holding every game in a folder of its own
// (laid out as folders.h says); install, update and repair of a game to a
// signed release (built beside the installed version and switched over in
// one step), tidy and uninstall.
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

#include "core/common/store_error.h"
#include "core/installer/install_progress.h"
#include "core/installer/install_state.h"
#include "core/installer/leftovers.h"
#include "core/installer/messages.h"
#include "core/runtime/cancel_token.h"
#include "core/runtime/runtime.h"
#include "core/schema/release.h"
#include "core/store/store.h"

namespace launcher_core {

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

// Free space beyond the needed bytes that the disk check asks for.
inline constexpr std::uint64_t disk_space_margin = 67'108'864;

class Installer {
 public:
  // Free bytes for the calling user on the volume of a path, or none.
  using FreeSpaceQuery = std::function<std::optional<std::uint64_t>(const std::filesystem::path&)>;

  // `root` must be absolute; it is not created here. The file work and the
  // hashing run on `blocking_pool`. The free-space query defaults to the
  // system's.
  Installer(std::filesystem::path root, std::shared_ptr<const Store> store, asio::thread_pool& blocking_pool,
            FreeSpaceQuery free_space = {});
  Installer(const Installer&) = delete;
  Installer& operator=(const Installer&) = delete;

  const std::filesystem::path& root() const { return root_; }
  asio::thread_pool& blocking_pool() const { return pool_; }

  // root/<id>, or the game-id sentence (Refused).
  StoreResult<std::filesystem::path> game_dir(std::string_view id) const;
  // root/<game>/versions/<dir>.
  std::filesystem::path version_dir(const InstallState& state) const;
  // The file the installed release starts from.
  StoreResult<std::filesystem::path> installed_file_path(const InstallState& state) const;

  // Marks the id busy, or fails with `message` (Busy) when it already is.
  StoreResult<GameLock> lock_game(std::string_view id, std::string_view message);
  // The same for an operation a user asked for: a tidy in the background
  // that holds the id for a moment (to move files it kept) is waited for and
  // then gives way, instead of the operation failing as busy.
  Task<StoreResult<GameLock>> take_game(std::string id, std::string_view message);

  // The game's valid install state, or none (never an error).
  Task<std::optional<InstallState>> read_state(std::string id) const;
  // The same reading and checks, on the calling thread (it blocks): for a
  // caller that reads many games' states in one job of the blocking pool.
  std::optional<InstallState> read_state_blocking(const std::string& id) const;
  // read_state_blocking without the release's rules: the state counts only
  // once validate_release of its release reports nothing, which the caller
  // checks itself (beside other work on a large release).
  std::optional<InstallState> read_state_unvalidated(const std::string& id) const;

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
  // partial downloads named by their hash first (leftovers.h), so that the
  // next install checks and reuses them instead of fetching them again.
  // Ignores every failure. The caller holds the game's lock.
  Task<void> tidy(std::filesystem::path game_folder, std::optional<std::string> keep,
                  std::optional<std::string> discard = std::nullopt);
  // Tidies one game's folder, keeping what state.json names: under its lock
  // it removes what needs no hash; the files it hashes to keep are hashed
  // without the lock, which it takes again only to move each one, and the
  // tidy stops as soon as an operation of that game has run meanwhile (that
  // operation tidies itself). Nothing is done when an operation runs, when
  // a state.json is there that does not read, or when the folder is not one
  // an install made (a state.json or a downloads folder in it).
  Task<void> tidy_game(std::string id);

  // Where the commit of an install stands, for the crash tests: the new
  // version moved into place (state.json not yet written), and state.json
  // written (the tidy not yet run).
  enum class CommitStep { Moved, Recorded };
  using CommitHook = std::function<void(CommitStep)>;
  void set_commit_hook(CommitHook hook) { commit_hook_ = std::move(hook); }
  // Called with each leftover file a tidy has hashed, before it is kept: for
  // the tests of a file that changes while it is hashed.
  void set_hashed_hook(std::function<void(const std::filesystem::path&)> hook) { hashed_hook_ = std::move(hook); }
  // Called while a tidy in the background holds the game's lock to keep
  // files: for the tests of an operation asked for meanwhile.
  void set_held_hook(std::function<void()> hook) { held_hook_ = std::move(hook); }
  // Removes the game's state.json, then its folder, under its GameLock.
  Task<StoreResult<void>> uninstall(std::string id);

 private:
  friend class GameLock;
  void release_id(const std::string& id);
  Task<StoreResult<InstallState>> run_install_steps(Release release, ProgressCallback progress, CancelToken token,
                                                    bool repair);
  // The downloads folder, room on the disk for `needed` bytes, and an empty
  // staging folder for the version `dir`; the staging folder.
  // What downloads holds of the release whole or in part is moved into
  // place, so it is not counted in `needed`; `reused` contents are copied.
  Task<StoreResult<std::filesystem::path>> prepare_staging(std::filesystem::path game, std::string dir,
                                                           const Release& release, std::uint64_t needed,
                                                           const std::set<std::string, std::less<>>& reused);
  // After a failed or cancelled run: the staging folder's files kept, the
  // folder removed, room given back; a fired token makes it a cancel.
  Task<StoreError> failed_after_staging(std::filesystem::path game, std::filesystem::path staging,
                                        const Release& release, const std::set<std::string, std::less<>>& installed,
                                        CancelToken token, StoreError failure);
  // A tidy by its rules, the caller holding the game's lock. Leftovers of
  // `next` are kept by path; contents in `installed` are never kept. A
  // fired token stops it, leaving the rest to the next tidy.
  Task<void> tidy_by(std::filesystem::path game, TidyRules rules, const Release* next,
                     const std::set<std::string, std::less<>>& installed, CancelToken token);
  // The lock a tidy in the background takes for each file it keeps, and the
  // lock count of the game once it last held it.
  struct BackgroundLock {
    std::string id;
    std::uint64_t count = 0;
  };
  Task<void> clear_leftovers(std::filesystem::path game, std::vector<Leftover> leftovers, const Release* next,
                             const std::set<std::string, std::less<>>& installed, CancelToken token,
                             std::optional<BackgroundLock> background);
  // How many times the id has been locked.
  std::uint64_t lock_count(std::string_view id);
  // The lock of a tidy in the background: refused while an operation waits
  // for the id, and marked as one an operation may wait out.
  std::optional<GameLock> lock_game_for_tidy(std::string_view id);
  // Flushes the `copied` files, moves the staging folder into versions,
  // then records it in state.json; the failure, or none.
  Task<std::optional<StoreError>> commit_version(std::filesystem::path game, std::filesystem::path staging,
                                                 InstallState next, std::vector<std::filesystem::path> copied);
  Task<StoreResult<InstallState>> install_locked(Release release, ProgressCallback progress, CancelToken token);
  Task<StoreResult<void>> uninstall_locked(std::string id);

  std::filesystem::path root_;
  std::shared_ptr<const Store> store_;
  asio::thread_pool& pool_;
  FreeSpaceQuery free_space_;
  CommitHook commit_hook_;
  std::function<void(const std::filesystem::path&)> hashed_hook_;
  std::function<void()> held_hook_;
  std::mutex busy_mutex_;
  std::set<std::string, std::less<>> busy_;
  // Ids held by a tidy in the background, and operations waiting for them.
  std::set<std::string, std::less<>> tidy_held_;
  std::map<std::string, int, std::less<>> waiting_;
  std::map<std::string, std::uint64_t, std::less<>> lock_counts_;
};

// Tidies the folder of every game under the installer's root (at start:
// what a killed or failed run left, and temporary state files).
Task<void> tidy_all_games(std::shared_ptr<Installer> installer);

}  // namespace launcher_core
