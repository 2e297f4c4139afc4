#include "core/installer/installer.h"

#include <algorithm>
#include <chrono>
#include <map>

#include "core/common/format_size.h"
#include "core/common/saturating.h"
#include "core/hash/hash.h"
#include "core/installer/folders.h"
#include "core/installer/leftovers.h"
#include "core/installer/release_files.h"
#include "core/json/record.h"
#include "core/schema/release_path.h"
#include "core/schema/rules.h"
#include "platform/file_info.h"
#include "platform/file_ops.h"
#include "platform/file_writer.h"
#include "platform/free_space.h"
#include "platform/new_file.h"
#include "platform/remove_tree.h"
#include "platform/whole_file.h"

namespace launcher_core {

namespace fs = std::filesystem;

namespace {

// The real folders under `root` (links are not entered), parents first.
void folders_in_tree(const fs::path& root, std::vector<fs::path>& folders, std::error_code& code) {
  for (const fs::path& entry : platform::folder_entries(root, code)) {
    std::error_code info_code;
    const auto info = platform::file_info(entry, platform::Links::DoNotFollow, info_code);
    if (info_code || !info.is_directory || info.is_link) continue;
    folders.push_back(entry);
    folders_in_tree(entry, folders, code);
    if (code) return;
  }
}

// A game folder that an install of the launcher made: a real folder holding
// a state file, or the downloads folder every install makes first.
bool made_by_launcher(const fs::path& game) {
  if (!is_real_folder(game)) return false;
  std::error_code code;
  const auto state = platform::file_info(game / "state.json", platform::Links::DoNotFollow, code);
  if (!code && state.is_regular && !state.is_link) return true;
  return is_real_folder(game / "downloads");
}

// The tidy's rules for a game whose state is `state`: its version stays, and
// versions it replaced go unkept.
TidyRules rules_for(const InstallState& state, std::optional<std::string> next_label) {
  TidyRules rules;
  rules.keep = state.dir;
  rules.recorded_at = state.installed_at.instant;
  rules.next_label = std::move(next_label);
  return rules;
}

// The contents of a release by hash.
std::set<std::string, std::less<>> hashes_of(const Release& release) {
  std::set<std::string, std::less<>> hashes;
  for (const auto& file : release.files) hashes.insert(file.sha256);
  return hashes;
}

// Flushes every folder of a tree to the disk (their entries: the files
// renamed and copied into them), the deepest first.
std::error_code flush_folders_blocking(const fs::path& root) {
  std::vector<fs::path> folders{root};
  std::error_code code;
  folders_in_tree(root, folders, code);
  if (code) return code;
  for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder) {
    if (auto failed = platform::flush_folder(*folder)) return failed;
  }
  return {};
}

}  // namespace

// --- busy marks ----------------------------------------------------------------------

GameLock::GameLock(GameLock&& other) noexcept
    : id_(std::move(other.id_)), installer_(std::exchange(other.installer_, nullptr)) {}

GameLock& GameLock::operator=(GameLock&& other) noexcept {
  if (this != &other) {
    drop();
    id_ = std::move(other.id_);
    installer_ = std::exchange(other.installer_, nullptr);
  }
  return *this;
}

GameLock::~GameLock() { drop(); }

void GameLock::drop() {
  if (installer_ == nullptr) return;
  std::exchange(installer_, nullptr)->release_id(id_);
}

void Installer::release_id(const std::string& id) {
  std::lock_guard lock(busy_mutex_);
  busy_.erase(id);
  tidy_held_.erase(id);
}

StoreResult<GameLock> Installer::lock_game(std::string_view id, std::string_view message) {
  std::lock_guard lock(busy_mutex_);
  if (!busy_.emplace(id).second) return unexpected(StoreError(std::string(message), StoreErrorKind::Busy));
  auto counted = lock_counts_.find(id);
  if (counted == lock_counts_.end()) counted = lock_counts_.emplace(std::string(id), 0).first;
  ++counted->second;
  return GameLock(std::string(id), this);
}

std::optional<GameLock> Installer::lock_game_for_tidy(std::string_view id) {
  std::lock_guard lock(busy_mutex_);
  if (waiting_.contains(id) || !busy_.emplace(id).second) return std::nullopt;
  tidy_held_.emplace(id);
  ++lock_counts_[std::string(id)];
  return GameLock(std::string(id), this);
}

Task<StoreResult<GameLock>> Installer::take_game(std::string id, std::string_view message) {
  // The wait is counted until this call ends, also when it is abandoned.
  struct Waiting {
    Installer& installer;
    const std::string& id;
    bool counted = false;
    ~Waiting() {
      if (!counted) return;
      std::lock_guard lock(installer.busy_mutex_);
      if (auto entry = installer.waiting_.find(id); entry != installer.waiting_.end() && --entry->second == 0) {
        installer.waiting_.erase(entry);
      }
    }
  } waiting{*this, id};
  for (;;) {
    {
      std::lock_guard lock(busy_mutex_);
      if (!tidy_held_.contains(id) || !busy_.contains(id)) break;
      // While an operation waits, the tidy takes the id no more; the batch
      // it is moving now takes moments.
      if (!waiting.counted) ++waiting_[id];
      waiting.counted = true;
    }
    if (!co_await sleep_for(std::chrono::milliseconds(5))) break;
  }
  co_return lock_game(id, message);
}

std::uint64_t Installer::lock_count(std::string_view id) {
  std::lock_guard lock(busy_mutex_);
  const auto counted = lock_counts_.find(id);
  return counted == lock_counts_.end() ? 0 : counted->second;
}

// --- the installer -------------------------------------------------------------------

Installer::Installer(fs::path root, std::shared_ptr<const Store> store, asio::thread_pool& blocking_pool,
                     FreeSpaceQuery free_space)
    : root_(std::move(root)), store_(std::move(store)), pool_(blocking_pool), free_space_(std::move(free_space)) {
  if (!free_space_) free_space_ = [](const fs::path& path) { return platform::free_space(path); };
}

StoreResult<fs::path> Installer::game_dir(std::string_view id) const {
  if (auto broken = check_game_id(id); !broken) return unexpected(StoreError(broken.error(), StoreErrorKind::Refused));
  return root_ / std::string(id);
}

fs::path Installer::version_dir(const InstallState& state) const {
  return root_ / state.release.game / "versions" / state.dir;
}

StoreResult<fs::path> Installer::installed_file_path(const InstallState& state) const {
  return place_release_path(version_dir(state), state.release.launch.path);
}

std::optional<InstallState> Installer::read_state_unvalidated(const std::string& id) const {
  auto folder = game_dir(id);
  if (!folder) return std::nullopt;
  std::string text;
  if (platform::read_whole_file(*folder / "state.json", text)) return std::nullopt;
  // The state of a game of many files is megabytes of text: it is parsed
  // and read on the pool's threads, this one among them.
  auto state = json::read_document<InstallState>(text, parallel_on(pool_));
  if (!state || state->schema != 1 || state->release.game != id || !is_install_dir_name(state->dir)) {
    return std::nullopt;
  }
  return std::move(*state);
}

std::optional<InstallState> Installer::read_state_blocking(const std::string& id) const {
  std::optional<InstallState> state = read_state_unvalidated(id);
  if (state && !validate_release(state->release)) return std::nullopt;
  return state;
}

Task<std::optional<InstallState>> Installer::read_state(std::string id) const {
  // Reading and checking a large state is CPU work too: all of it runs on
  // the blocking pool.
  auto call = [this, id] { return read_state_blocking(id); };
  co_return co_await run_blocking_or(pool_, std::move(call), std::optional<InstallState>());
}

StoreResult<void> Installer::check_disk_space(std::uint64_t needed) const {
  const auto free = free_space_(root_);
  if (!free) return {};
  if (*free >= saturating_add(needed, disk_space_margin)) return {};
  return unexpected(StoreError("Not enough disk space: this needs " + format_size(needed) + " and " +
                                   format_size(*free) + " is free",
                               StoreErrorKind::Files));
}

Task<StoreResult<InstallState>> Installer::install(Release release, ProgressCallback progress, CancelToken token) {
  CancelToken op = token.child();
  auto body = install_locked(std::move(release), std::move(progress), op);
  co_return co_await run_shielded(op, std::move(body));
}

Task<StoreResult<InstallState>> Installer::install_locked(Release release, ProgressCallback progress,
                                                          CancelToken token) {
  auto lock = co_await take_game(release.game, install_busy_message);
  if (!lock) co_return unexpected(std::move(lock).error());
  auto result = co_await run_install_steps(std::move(release), std::move(progress), token, false);
  lock->drop();
  co_return result;
}

Task<StoreResult<InstallState>> Installer::run_install(Release release, ProgressCallback progress, CancelToken token,
                                                       bool repair) {
  CancelToken op = token.child();
  auto body = run_install_steps(std::move(release), std::move(progress), op, repair);
  co_return co_await run_shielded(op, std::move(body));
}

namespace {

// What an install fetches: the installed copies by hash, the release's
// contents, the bytes to download and the bytes the new version takes.
struct FetchPlan {
  std::map<std::string, InstalledCopy> installed_by_hash;
  std::vector<ContentGroup> groups;
  std::uint64_t to_fetch = 0;
  std::uint64_t needed = 0;
};

// `installed` is the folder of the current version, when there is one.
StoreResult<FetchPlan> plan_fetch(const Release& release, const std::optional<InstallState>& current,
                                  const fs::path& installed) {
  FetchPlan plan;
  if (current) {
    for (const auto& file : current->release.files) {
      auto placed = place_release_path(installed, file.path);
      if (!placed) return unexpected(std::move(placed).error());
      plan.installed_by_hash[file.sha256] = InstalledCopy{std::move(*placed), file.executable};
    }
  }
  plan.groups = content_groups(release);
  for (const auto& group : plan.groups) {
    const auto& first = release.files[group.indices.front()];
    if (plan.installed_by_hash.count(first.sha256) == 0) plan.to_fetch = saturating_add(plan.to_fetch, first.size);
  }
  for (const auto& file : release.files) plan.needed = saturating_add(plan.needed, file.size);
  return plan;
}

}  // namespace

Task<StoreResult<fs::path>> Installer::prepare_staging(fs::path game, std::string dir, const Release& release,
                                                       std::uint64_t needed,
                                                       const std::set<std::string, std::less<>>& reused) {
  auto made_downloads = co_await create_dirs(pool_, game / "downloads" / "x");
  if (!made_downloads) co_return unexpected(std::move(made_downloads).error());
  // What downloads holds of the release already is moved into place, not
  // written again: it needs no room.
  auto in_place = [downloads = game / "downloads", &release, &reused] {
    return bytes_in_place_blocking(downloads, release, reused);
  };
  const std::uint64_t there = co_await run_blocking_or(pool_, std::move(in_place), std::uint64_t{0});
  if (auto space = check_disk_space(needed - std::min(needed, there)); !space) {
    co_return unexpected(std::move(space).error());
  }
  const fs::path staging = game / ("staging-" + dir);
  const std::error_code staging_removed = co_await remove_dir_if_present(pool_, staging);
  if (staging_removed) co_return unexpected(files_error(staging_removed));
  auto made_staging = co_await create_dirs(pool_, staging / "x");
  if (!made_staging) co_return unexpected(std::move(made_staging).error());
  co_return staging;
}

Task<StoreError> Installer::failed_after_staging(fs::path game, fs::path staging, const Release& release,
                                                 const std::set<std::string, std::less<>>& installed, CancelToken token,
                                                 StoreError failure) {
  // What was fetched stays for the next run, which checks it again: the
  // files of the release are known, so each is kept by a rename, unhashed.
  // Contents the installed version holds are not kept twice.
  const fs::path downloads = game / "downloads";
  auto keep = [staging, downloads, &release, &installed] {
    keep_by_release_blocking(staging, downloads, release, installed);
    return std::error_code();
  };
  co_await run_blocking_or(pool_, std::move(keep), blocking_call_failed());
  co_await remove_dir_if_present(pool_, staging);
  // Kept work stays only while the disk keeps its margin free: after a
  // failure for lack of room, the room the install took goes back.
  auto give_back = [this, downloads, &release] {
    give_back_space_blocking(downloads, release, [this] { return free_space_(root_); }, disk_space_margin);
    return std::error_code();
  };
  co_await run_blocking_or(pool_, std::move(give_back), blocking_call_failed());
  if (token.is_fired()) co_return StoreError::cancelled();
  co_return failure;
}

Task<std::optional<StoreError>> Installer::commit_version(fs::path game, fs::path staging, InstallState next,
                                                         std::vector<fs::path> copied) {
  auto made_versions = co_await create_dirs(pool_, game / "versions" / "x");
  if (!made_versions) co_return std::move(made_versions).error();
  const fs::path target = game / "versions" / next.dir;
  // Downloads were flushed as they were verified and links name files of a
  // version flushed at its own commit; the copies are flushed here, all in
  // one pass, then the folders' entries before the move, and the move
  // itself after it, so that the state written next never names a version
  // a power cut could empty.
  auto move_call = [staging, target, copied = std::move(copied)] {
    std::error_code code;
    for (const fs::path& file : copied) {
      platform::FileWriter writer = platform::FileWriter::open(file, platform::FileWriter::Mode::Append, code);
      if (code) return code;
      if ((code = writer.flush_to_disk())) return code;
      if ((code = writer.close())) return code;
    }
    if ((code = flush_folders_blocking(staging))) return code;
    code = platform::rename_path(staging, target);
    if (code) return code;
    return platform::flush_folder(target.parent_path());
  };
  const std::error_code moved = co_await run_blocking_or(pool_, std::move(move_call), blocking_call_failed());
  if (moved) co_return files_error(moved);
  if (commit_hook_) commit_hook_(CommitStep::Moved);
  const std::error_code written = co_await write_install_state(pool_, game / "state.json", std::move(next));
  if (written) co_return files_error(written);
  co_return std::nullopt;
}

Task<StoreResult<InstallState>> Installer::run_install_steps(Release release, ProgressCallback progress,
                                                             CancelToken token, bool repair) {
  // The game folder and what is installed there.
  auto folder = game_dir(release.game);
  if (!folder) co_return unexpected(std::move(folder).error());
  const fs::path game = *folder;
  std::optional<InstallState> current = co_await read_state(release.game);

  // Older builds are refused; the same release is nothing to do.
  if (current && release.published_at < current->release.published_at) {
    co_return unexpected(StoreError("That build is older than the one installed", StoreErrorKind::Older));
  }
  const std::string label = release_label(release);
  if (current && !repair && release_label(current->release) == label) {
    // Nothing to fetch; what an interrupted run left beside the installed
    // version still goes.
    co_await tidy_by(game, rules_for(*current, label), &current->release, hashes_of(current->release), token);
    co_return *current;
  }
  auto fresh_dir = new_dir_name(label, current ? current->dir : std::string());
  if (!fresh_dir) co_return unexpected(std::move(fresh_dir).error());
  const std::string dir = *fresh_dir;

  // Leftovers of earlier runs go (their files kept for reuse), then the
  // first progress report.
  // The contents of the installed version, by hash, made once for the
  // tidy, the room check and the keeping after a failure.
  std::set<std::string, std::less<>> installed;
  if (current) installed = hashes_of(current->release);
  {
    TidyRules rules;
    if (current) rules = rules_for(*current, label);
    rules.next_label = label;
    co_await tidy_by(game, std::move(rules), &release, installed, token);
  }
  ProgressReporter reporter(InstallProgress{0, 0, 0, release.files.size(), InstallStage::Preparing}, progress);
  reporter.report();

  auto plan = plan_fetch(release, current, current ? version_dir(*current) : fs::path());
  if (!plan) co_return unexpected(std::move(plan).error());
  const std::uint64_t to_fetch = plan->to_fetch;
  reporter.update([to_fetch](InstallProgress& p) { p.bytes_total = to_fetch; });
  auto staging = co_await prepare_staging(game, dir, release, plan->needed, installed);
  if (!staging) co_return unexpected(std::move(staging).error());

  reporter.update([](InstallProgress& p) { p.stage = InstallStage::Fetching; });
  InstallState next;
  next.schema = 1;
  next.dir = dir;
  next.release = release;
  next.installed_at = timestamp_now();
  std::vector<fs::path> copied;
  auto fetched = co_await fetch_release_files(*store_, pool_, release, std::move(plan->groups), *staging,
                                              std::move(plan->installed_by_hash), game, reporter, token, copied, 4);
  std::optional<StoreError> failure;
  if (!fetched) {
    failure = std::move(fetched).error();
  } else if (token.is_fired()) {
    failure = StoreError::cancelled();  // a cancel that came as the last file ended
  }
  if (!failure) {
    reporter.update([](InstallProgress& p) { p.stage = InstallStage::Finishing; });
    failure = co_await commit_version(game, *staging, next, std::move(copied));
  }
  if (failure) {
    StoreError reported =
        co_await failed_after_staging(game, *staging, release, installed, token, std::move(*failure));
    co_return unexpected(std::move(reported));
  }

  // The version replaced goes without becoming reuse candidates:
  // whatever of it the new release shares is in the new version already.
  if (commit_hook_) commit_hook_(CommitStep::Recorded);
  TidyRules after;
  after.keep = next.dir;
  if (current) after.discard = current->dir;
  after.keep_nothing = true;
  co_await tidy_by(game, std::move(after), nullptr, {}, CancelToken());
  co_return next;
}

Task<void> Installer::tidy(fs::path game_folder, std::optional<std::string> keep, std::optional<std::string> discard) {
  TidyRules rules;
  rules.keep = std::move(keep);
  rules.discard = std::move(discard);
  co_await tidy_by(std::move(game_folder), std::move(rules), nullptr, {}, CancelToken());
}

Task<void> Installer::tidy_by(fs::path game, TidyRules rules, const Release* next,
                              const std::set<std::string, std::less<>>& installed, CancelToken token) {
  auto plan_call = [game, rules = std::move(rules)] { return plan_tidy_blocking(game, rules); };
  TidyPlan plan = co_await run_blocking_or(pool_, std::move(plan_call), TidyPlan());
  co_await clear_leftovers(std::move(game), std::move(plan.leftovers), next, installed, token,
                           std::nullopt);
}

Task<void> Installer::clear_leftovers(fs::path game, std::vector<Leftover> leftovers, const Release* next,
                                      const std::set<std::string, std::less<>>& installed, CancelToken token,
                                      std::optional<BackgroundLock> background) {
  const fs::path downloads = game / "downloads";
  for (Leftover& leftover : leftovers) {
    if (leftover.use == LeftoverUse::ByRelease && next != nullptr) {
      auto keep = [folder = leftover.folder, downloads, next, &installed] {
        keep_by_release_blocking(folder, downloads, *next, installed);
        return std::error_code();
      };
      co_await run_blocking_or(pool_, std::move(keep), blocking_call_failed());
    }
    // One piece of work at a time, so that neither a cancel nor the end of
    // the run waits for a large folder.
    auto walk = std::make_shared<LeftoverWalk>(leftover.folder, leftover.use == LeftoverUse::ByHash);
    for (;;) {
      if (token.is_fired()) co_return;  // the rest waits for the next tidy
      auto step = [walk] {
        std::vector<LeftoverWalk::Hashed> hashed;
        const LeftoverWalk::Status status = walk->step(hashed);
        return std::make_pair(status, std::move(hashed));
      };
      auto [status, hashed] = co_await run_blocking_or(
          pool_, std::move(step), std::make_pair(LeftoverWalk::Status::Done, std::vector<LeftoverWalk::Hashed>()));
      if (!hashed.empty()) {
        if (hashed_hook_) {
          for (const auto& file : hashed) hashed_hook_(file.file);
        }
        std::optional<GameLock> lock;
        if (background) {
          // A tidy in the background holds the game's lock only to move
          // files into downloads, and stops once any operation has had the
          // game.
          auto taken = lock_game_for_tidy(background->id);
          if (!taken) co_return;
          if (lock_count(background->id) != background->count + 1) co_return;
          background->count += 1;
          lock.emplace(std::move(*taken));
        }
        auto keep = [this, held = background.has_value(), hashed = std::move(hashed), downloads] {
          if (held && held_hook_) held_hook_();
          for (const auto& file : hashed) keep_hashed_blocking(file.file, file.sha256, file.seen, downloads);
          return std::error_code();
        };
        co_await run_blocking_or(pool_, std::move(keep), blocking_call_failed());
      }
      if (status == LeftoverWalk::Status::Done) break;
    }
  }
}

Task<void> Installer::tidy_game(std::string id) {
  auto folder = game_dir(id);
  if (!folder) co_return;
  TidyPlan plan;
  BackgroundLock background{id, 0};
  {
    auto lock = lock_game_for_tidy(id);
    if (!lock) co_return;  // an operation runs, and tidies itself
    // Only folders an install made are tidied, and never through a link.
    auto made = [game = *folder] { return made_by_launcher(game); };
    if (!co_await run_blocking_or(pool_, std::move(made), false)) co_return;
    std::optional<InstallState> state = co_await read_state(id);
    if (!state) {
      // A state.json that is there but does not read now (held open by
      // another program, or damaged) may still name the version in use: no
      // user asked for anything, so nothing is removed on that guess.
      const fs::path file = *folder / "state.json";
      auto absent = [file] {
        std::error_code code;
        platform::file_info(file, platform::Links::DoNotFollow, code);
        return code == std::errc::no_such_file_or_directory;
      };
      if (!co_await run_blocking_or(pool_, std::move(absent), false)) co_return;
    }
    TidyRules rules;
    if (state) rules = rules_for(*state, std::nullopt);
    auto plan_call = [game = *folder, rules = std::move(rules)] { return plan_tidy_blocking(game, rules); };
    plan = co_await run_blocking_or(pool_, std::move(plan_call), TidyPlan());
    background.count = lock_count(id);
  }
  co_await clear_leftovers(*folder, std::move(plan.leftovers), nullptr, {}, CancelToken(), std::move(background));
}

Task<void> tidy_all_games(std::shared_ptr<Installer> installer) {
  const std::vector<std::string> names = co_await list_dir_names(installer->blocking_pool(), installer->root());
  for (const std::string& name : names) {
    if (installer->game_dir(name)) co_await installer->tidy_game(name);
  }
}

Task<StoreResult<void>> Installer::uninstall(std::string id) {
  CancelToken unused;
  auto body = uninstall_locked(std::move(id));
  co_return co_await run_shielded(unused, std::move(body));
}

Task<StoreResult<void>> Installer::uninstall_locked(std::string id) {
  auto folder = game_dir(id);
  if (!folder) co_return unexpected(std::move(folder).error());
  auto lock = co_await take_game(id, uninstall_busy_message);
  if (!lock) co_return unexpected(std::move(lock).error());
  asio::thread_pool& pool = pool_;
  const std::error_code state_removed = co_await remove_file_if_present(pool, *folder / "state.json");
  if (state_removed) co_return unexpected(files_error(state_removed));
  const std::error_code folder_removed = co_await remove_dir_if_present(pool, *folder);
  if (folder_removed) co_return unexpected(files_error(folder_removed));
  co_return StoreResult<void>();
}

}  // namespace launcher_core
