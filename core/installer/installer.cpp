#include "core/installer/installer.h"

#include <sodium.h>

#include <chrono>
#include <cmath>
#include <algorithm>
#include <cstdio>
#include <exception>

#include "core/hash/hash.h"
#include "core/json/record.h"
#include "core/json/writer.h"
#include "core/runtime/channel.h"
#include "core/schema/release_path.h"
#include "core/schema/rules.h"
#include "core/signing/signing.h"
#include "core/unicode/unicode.h"
#include "platform/atomic_write.h"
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

StoreError files_error(const std::error_code& code) { return store::files_error(code); }

std::error_code pool_failed() { return std::make_error_code(std::errc::resource_unavailable_try_again); }

// Runs a blocking call that gives an error code; a pool that cannot run it
// gives an error too, never an exception.
template <class F>
Task<std::error_code> pool_call(asio::thread_pool& pool, F call) {
  std::error_code result;
  try {
    result = co_await run_blocking(pool, std::move(call));
  } catch (const std::exception&) {
    result = pool_failed();
  }
  co_return result;
}

StoreResult<std::string> random_hex(std::size_t bytes) {
  ensure_sodium();
  std::vector<std::uint8_t> buffer(bytes);
  randombytes_buf(buffer.data(), buffer.size());
  return hex_lower(std::span<const std::uint8_t>(buffer));
}

bool is_stale(const platform::FileInfo& info) { return is_stale_at(info, std::chrono::system_clock::now()); }

}  // namespace

// Older than 7 days, by its last change; a time in the future is age zero.
bool is_stale_at(const platform::FileInfo& info, std::chrono::system_clock::time_point when) {
  constexpr __int128 week = static_cast<__int128>(604'800) * 1'000'000'000;
  const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
  const __int128 modified = static_cast<__int128>(info.modified_seconds) * 1'000'000'000 + info.modified_nanoseconds;
  const __int128 age = now > modified ? static_cast<__int128>(now) - modified : 0;
  return age > week;
}

namespace {

// "state.", 16 lowercase hex digits, ".tmp": a temporary of write_install_state.
bool is_state_temporary(std::string_view name) {
  if (name.size() != 6 + 16 + 4 || !name.starts_with("state.") || !name.ends_with(".tmp")) return false;
  for (char c : name.substr(6, 16)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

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

// Every entry below `root` that is not a real folder, links not entered;
// what cannot be read is left out.
std::vector<fs::path> files_in_tree(const fs::path& root) {
  std::vector<fs::path> folders{root};
  std::error_code code;
  folders_in_tree(root, folders, code);
  std::vector<fs::path> files;
  for (const fs::path& folder : folders) {
    std::error_code listed;
    for (const fs::path& entry : platform::folder_entries(folder, listed)) {
      std::error_code info_code;
      const auto info = platform::file_info(entry, platform::Links::DoNotFollow, info_code);
      if (info_code || !info.is_directory || info.is_link) files.push_back(entry);
    }
  }
  return files;
}

// Files of a folder that is about to be removed (a staging folder, or a
// version folder that state.json does not name) hold verified content of an
// earlier run: each plain file becomes "<its sha256>.part" in `downloads`,
// where the next download of that content finds it whole and checks its size
// and hash again before using it. Files past the stale age, links, empty
// files and contents whose partial file there is at least as long are left
// to go with the folder. Blocking; every failure only skips that file.
void salvage_files_blocking(const fs::path& folder, const fs::path& downloads) {
  std::error_code code;
  // Never through a link: a folder that leads elsewhere gives nothing.
  const auto top = platform::file_info(folder, platform::Links::DoNotFollow, code);
  if (code || !top.is_directory || top.is_link) return;
  bool downloads_made = false;
  for (const fs::path& path : files_in_tree(folder)) {
    std::error_code info_code;
    const auto info = platform::file_info(path, platform::Links::DoNotFollow, info_code);
    if (info_code || !info.is_regular || info.is_link || info.size == 0 || is_stale(info)) continue;
    auto digest = hash_file(path);
    if (!digest) continue;
    const fs::path part = downloads / (*digest + ".part");
    std::error_code part_code;
    const auto there = platform::file_info(part, platform::Links::DoNotFollow, part_code);
    if (!part_code && there.size >= info.size) continue;
    if (!downloads_made) {
      (void)platform::create_folders(downloads);
      downloads_made = true;
    }
    (void)platform::rename_path(path, part);
  }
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

// --- progress ---------------------------------------------------------------------

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

ProgressReporter::ProgressReporter(InstallProgress first, ProgressCallback callback)
    : record_(first), callback_(std::move(callback)) {}

void ProgressReporter::report_locked() {
  if (!callback_) return;
  try {
    callback_(record_);
  } catch (...) {
    // The callback's failure is its own; the operation goes on.
  }
}

void ProgressReporter::update(const std::function<void(InstallProgress&)>& change) {
  std::lock_guard lock(mutex_);
  change(record_);
  report_locked();
}

void ProgressReporter::add_bytes(std::int64_t delta) {
  std::lock_guard lock(mutex_);
  const __int128 sum = static_cast<__int128>(record_.bytes_done) + delta;
  record_.bytes_done = sum < 0 ? 0 : sum > static_cast<__int128>(UINT64_MAX) ? UINT64_MAX : static_cast<std::uint64_t>(sum);
  report_locked();
}

void ProgressReporter::report() {
  std::lock_guard lock(mutex_);
  report_locked();
}

InstallProgress ProgressReporter::snapshot() const {
  std::lock_guard lock(mutex_);
  return record_;
}

void attempt_progress(std::atomic<std::int64_t>& counter, ProgressReporter& sink, std::int64_t delta) {
  counter.fetch_add(delta);
  sink.add_bytes(delta);
}

// --- install state and names ---------------------------------------------------------

json::ReadResult<void> read_value(json::Reader& reader, InstallState& out) {
  static constexpr json::Field<InstallState> fields[] = {
      json::field<&InstallState::schema>("schema"),
      json::field<&InstallState::dir>("dir"),
      json::field<&InstallState::release>("release"),
      json::field<&InstallState::installed_at>("installedAt"),
  };
  return json::read_record(reader, "InstallState", fields, out);
}

json::ReadResult<InstallState> parse_install_state(std::string_view text) {
  return json::read_document<InstallState>(text);
}

std::string install_state_text(const InstallState& state) {
  json::Writer writer(json::Layout::Pretty);
  writer.begin_object();
  writer.member("schema", state.schema);
  writer.member("dir", state.dir);
  writer.key("release");
  write_release(writer, state.release);
  writer.member("installedAt", state.installed_at.text);
  writer.end_object();
  return writer.take();
}

std::string release_label(const Release& release) {
  // The compact text goes to the hash in pieces as it is written: a release
  // of 100,000 files is some 10 MB of text, never needed whole.
  Sha256 hash;
  json::Writer writer(json::Layout::Compact, [&hash](std::string_view piece) { hash.update(piece); });
  write_release(writer, release);
  writer.flush();
  const Sha256Digest digest = hash.digest();
  return release.version + "-" + hex_lower(std::span<const std::uint8_t>(digest.data(), 5));
}

bool is_install_dir_name(std::string_view name) {
  if (name.empty() || name.size() > 96 || name == "." || name == "..") return false;
  for (char c : name) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                    c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

std::string format_size(std::uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  static const char* units[] = {"KB", "MB", "GB", "TB"};
  double x = static_cast<double>(bytes) / 1024.0;
  std::size_t unit = 0;
  while (x >= 1024.0 && unit < 3) {
    x /= 1024.0;
    ++unit;
  }
  char text[64];
  if (x < 10.0) {
    // printf rounds to the nearest tenth, an exact tie to the even digit.
    std::snprintf(text, sizeof text, "%.1f %s", x, units[unit]);
  } else {
    std::snprintf(text, sizeof text, "%.0f %s", std::round(x), units[unit]);
  }
  return text;
}

std::uint64_t update_download_size(const Release& next, const std::optional<Release>& installed) {
  std::set<std::string_view> seen;
  if (installed) {
    for (const auto& file : installed->files) seen.insert(file.sha256);
  }
  std::uint64_t total = 0;
  for (const auto& file : next.files) {
    if (!seen.insert(file.sha256).second) continue;
    total = saturating_add(total, file.size);
  }
  return total;
}

std::vector<ContentGroup> content_groups(const Release& release) {
  std::vector<ContentGroup> groups;
  std::map<std::string_view, std::size_t> by_hash;
  for (std::size_t i = 0; i < release.files.size(); ++i) {
    auto [found, added] = by_hash.emplace(release.files[i].sha256, groups.size());
    if (added) groups.emplace_back();
    groups[found->second].indices.push_back(i);
  }
  return groups;
}

// --- folder helpers -----------------------------------------------------------------

Task<std::error_code> remove_dir_if_present(asio::thread_pool& pool, fs::path path) {
  auto call = [path] { return platform::remove_tree(path); };
  co_return co_await pool_call(pool, std::move(call));
}

Task<std::error_code> remove_file_if_present(asio::thread_pool& pool, fs::path path) {
  auto call = [path] { return platform::remove_file(path); };
  co_return co_await pool_call(pool, std::move(call));
}

Task<StoreResult<void>> create_dirs(asio::thread_pool& pool, fs::path file) {
  const fs::path folder = file.parent_path();
  if (folder.empty() || folder == file) co_return StoreResult<void>();
  auto call = [folder] {
    return platform::create_folders(folder);
  };
  const std::error_code code = co_await pool_call(pool, std::move(call));
  if (code) co_return unexpected(files_error(code));
  co_return StoreResult<void>();
}

Task<std::vector<std::string>> list_dir_names(asio::thread_pool& pool, fs::path folder) {
  auto call = [folder] {
    std::vector<std::string> names;
    std::error_code code;
    for (const fs::path& entry : platform::folder_entries(folder, code)) {
      std::string name = entry.filename().string();
      if (unicode::is_valid_utf8(name)) names.push_back(std::move(name));
    }
    return names;
  };
  std::vector<std::string> names;
  try {
    names = co_await run_blocking(pool, std::move(call));
  } catch (const std::exception&) {
  }
  co_return names;
}

std::error_code write_install_state_blocking(const fs::path& target, const InstallState& state) {
  auto suffix = random_hex(8);
  if (!suffix) return std::make_error_code(std::errc::io_error);
  const fs::path temp = target.parent_path() / (target.stem().string() + "." + *suffix + ".tmp");
  return platform::write_file_atomically(target, temp, install_state_text(state), platform::NewFile::Access::Usual);
}

Task<std::error_code> write_install_state(asio::thread_pool& pool, fs::path target, InstallState state) {
  auto call = [target, state] { return write_install_state_blocking(target, state); };
  co_return co_await pool_call(pool, std::move(call));
}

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
}

StoreResult<GameLock> Installer::lock_game(std::string_view id, std::string_view message) {
  std::lock_guard lock(busy_mutex_);
  if (!busy_.emplace(id).second) return unexpected(StoreError(std::string(message), StoreErrorKind::Busy));
  return GameLock(std::string(id), this);
}

// --- the installer -------------------------------------------------------------------

Installer::Installer(fs::path root, std::shared_ptr<const Store> store, FreeSpaceQuery free_space)
    : root_(std::move(root)), store_(std::move(store)), free_space_(std::move(free_space)) {
  if (!free_space_) free_space_ = [](const fs::path& path) { return platform::free_space(path); };
}

StoreResult<fs::path> Installer::game_dir(std::string_view id) const {
  if (auto broken = check_game_id(id)) return unexpected(StoreError(*broken, StoreErrorKind::Refused));
  return root_ / std::string(id);
}

fs::path Installer::version_dir(const InstallState& state) const {
  return root_ / state.release.game / "versions" / state.dir;
}

StoreResult<fs::path> Installer::installed_file_path(const InstallState& state) const {
  return place_release_path(version_dir(state), state.release.launch.path);
}

std::optional<InstallState> Installer::read_state_blocking(const std::string& id) const {
  auto folder = game_dir(id);
  if (!folder) return std::nullopt;
  std::string text;
  if (platform::read_whole_file(*folder / "state.json", text)) return std::nullopt;
  auto state = parse_install_state(text);
  if (!state || state->schema != 1 || state->release.game != id || !is_install_dir_name(state->dir) ||
      validate_release(state->release)) {
    return std::nullopt;
  }
  return std::move(*state);
}

Task<std::optional<InstallState>> Installer::read_state(std::string id) const {
  // Reading and checking a large state is CPU work too: all of it runs on
  // the blocking pool.
  auto call = [this, id] { return read_state_blocking(id); };
  std::optional<InstallState> state;
  try {
    state = co_await run_blocking(blocking_pool(), std::move(call));
  } catch (const std::exception&) {
  }
  co_return state;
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
  auto lock = lock_game(release.game, install_busy_message);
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

StoreResult<std::string> new_dir_name(const std::string& label, const std::string& in_use) {
  for (;;) {
    auto suffix = random_hex(3);
    if (!suffix) return unexpected(std::move(suffix).error());
    std::string dir = label + "-" + *suffix;
    if (dir != in_use) return dir;
  }
}

// After a failed run the staging folder goes, and a fired token makes any
// failure a cancel.
Task<StoreError> failed_after_staging(asio::thread_pool& pool, fs::path staging, fs::path downloads,
                                      CancelToken token, StoreError failure) {
  // What was fetched stays for the next run, checked again there.
  auto salvage = [staging, downloads] {
    salvage_files_blocking(staging, downloads);
    return std::error_code();
  };
  co_await pool_call(pool, std::move(salvage));
  co_await remove_dir_if_present(pool, staging);
  if (token.is_fired()) co_return StoreError::cancelled();
  co_return failure;
}

}  // namespace

Task<StoreResult<InstallState>> Installer::run_install_steps(Release release, ProgressCallback progress,
                                                             CancelToken token, bool repair) {
  asio::thread_pool& pool = blocking_pool();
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
    co_await tidy(game, current->dir);
    co_return *current;
  }

  // A fresh folder name (never the one in use).
  auto fresh_dir = new_dir_name(label, current ? current->dir : std::string());
  if (!fresh_dir) co_return unexpected(std::move(fresh_dir).error());
  const std::string dir = *fresh_dir;

  // Leftovers of earlier runs go (their files kept for reuse), then the
  // first progress report.
  std::optional<std::string> keep_current;
  if (current) keep_current = current->dir;
  co_await tidy(game, std::move(keep_current));
  ProgressReporter reporter(InstallProgress{0, 0, 0, release.files.size(), InstallStage::Preparing}, progress);
  reporter.report();

  // Installed copies by hash, and the contents to fetch.
  std::map<std::string, fs::path> installed_by_hash;
  if (current) {
    const fs::path installed = version_dir(*current);
    for (const auto& file : current->release.files) {
      auto placed = place_release_path(installed, file.path);
      if (!placed) co_return unexpected(std::move(placed).error());
      installed_by_hash[file.sha256] = std::move(*placed);
    }
  }
  std::vector<ContentGroup> groups = content_groups(release);

  // What to download, and what the new version takes on disk.
  std::uint64_t to_fetch = 0;
  for (const auto& group : groups) {
    const auto& first = release.files[group.indices.front()];
    if (installed_by_hash.count(first.sha256) == 0) to_fetch = saturating_add(to_fetch, first.size);
  }
  reporter.update([to_fetch](InstallProgress& p) { p.bytes_total = to_fetch; });
  std::uint64_t needed = 0;
  for (const auto& file : release.files) needed = saturating_add(needed, file.size);

  // The downloads folder, room on the disk, and an empty staging folder.
  auto made_downloads = co_await create_dirs(pool, game / "downloads" / "x");
  if (!made_downloads) co_return unexpected(std::move(made_downloads).error());
  if (auto space = check_disk_space(needed); !space) co_return unexpected(std::move(space).error());
  const fs::path staging = game / ("staging-" + dir);
  const std::error_code staging_removed = co_await remove_dir_if_present(pool, staging);
  if (staging_removed) co_return unexpected(files_error(staging_removed));
  auto made_staging = co_await create_dirs(pool, staging / "x");
  if (!made_staging) co_return unexpected(std::move(made_staging).error());

  // Fetch every content group into the staging folder.
  reporter.update([](InstallProgress& p) { p.stage = InstallStage::Fetching; });
  InstallState next;
  next.schema = 1;
  next.dir = dir;
  next.release = release;
  next.installed_at = timestamp_now();
  auto fetched = co_await fetch_release_files(*this, release, std::move(groups), staging, std::move(installed_by_hash),
                                              game, reporter, token, 4);
  std::optional<StoreError> failure;
  if (!fetched) {
    failure = std::move(fetched).error();
  } else if (token.is_fired()) {
    failure = StoreError::cancelled();  // a cancel that came as the last file ended
  }

  if (!failure) {
    // Commit: move the staging folder into versions, then write state.json.
    reporter.update([](InstallProgress& p) { p.stage = InstallStage::Finishing; });
    auto made_versions = co_await create_dirs(pool, game / "versions" / "x");
    if (!made_versions) {
      failure = std::move(made_versions).error();
    } else {
      const fs::path target = game / "versions" / dir;
      // Every file was flushed as it was placed; the folders' entries are
      // flushed before the move, and the move itself after it, so that the
      // state written next never names a version a power cut could empty.
      auto move_call = [staging, target] {
        std::error_code code;
        if ((code = flush_folders_blocking(staging))) return code;
        code = platform::rename_path(staging, target);
        if (code) return code;
        return platform::flush_folder(target.parent_path());
      };
      const std::error_code moved = co_await pool_call(pool, std::move(move_call));
      if (moved) {
        failure = files_error(moved);
      } else {
        if (commit_hook_) commit_hook_(CommitStep::Moved);
        const std::error_code written = co_await write_install_state(pool, game / "state.json", next);
        if (written) failure = files_error(written);
      }
    }
  }
  if (failure) {
    StoreError reported = co_await failed_after_staging(pool, staging, game / "downloads", token, std::move(*failure));
    co_return unexpected(std::move(reported));
  }

  // The version replaced goes without becoming reuse candidates:
  // whatever of it the new release shares is in the new version already.
  if (commit_hook_) commit_hook_(CommitStep::Recorded);
  std::optional<std::string> keep_new = next.dir;
  std::optional<std::string> replaced;
  if (current) replaced = current->dir;
  co_await tidy(game, std::move(keep_new), std::move(replaced));
  co_return next;
}

Task<void> Installer::tidy(fs::path game_folder, std::optional<std::string> keep, std::optional<std::string> discard) {
  asio::thread_pool& pool = blocking_pool();
  const fs::path downloads = game_folder / "downloads";
  // A folder about to go gives its files to the downloads first.
  auto salvage_then_remove = [&pool, &downloads](fs::path folder, bool salvage) -> Task<void> {
    if (salvage) {
      auto call = [folder, downloads] {
        salvage_files_blocking(folder, downloads);
        return std::error_code();
      };
      co_await pool_call(pool, std::move(call));
    }
    co_await remove_dir_if_present(pool, folder);
  };
  const std::vector<std::string> entries = co_await list_dir_names(pool, game_folder);
  for (const auto& name : entries) {
    if (name.size() >= 8 && name.compare(0, 8, "staging-") == 0) {
      co_await salvage_then_remove(game_folder / name, true);
    } else if (is_state_temporary(name)) {
      // A state write that failed or was killed; the game's lock is held, so
      // no write of this game is running now.
      co_await remove_file_if_present(pool, game_folder / name);
    }
  }
  const fs::path versions = game_folder / "versions";
  const std::vector<std::string> versions_entries = co_await list_dir_names(pool, versions);
  for (const auto& name : versions_entries) {
    if (!keep || name != *keep) co_await salvage_then_remove(versions / name, !discard || name != *discard);
  }
  const std::vector<std::string> download_entries = co_await list_dir_names(pool, downloads);
  for (const auto& name : download_entries) {
    const fs::path entry = downloads / name;
    auto call = [entry] {
      std::error_code code;
      const auto info = platform::file_info(entry, platform::Links::Follow, code);
      if (code) return std::error_code();
      if (is_stale(info)) return platform::remove_file(entry);
      return std::error_code();
    };
    co_await pool_call(pool, std::move(call));
  }
}

Task<void> Installer::tidy_game(std::string id) {
  auto folder = game_dir(id);
  if (!folder) co_return;
  auto lock = lock_game(id, install_busy_message);
  if (!lock) co_return;  // an operation runs, and tidies itself
  std::optional<InstallState> state = co_await read_state(id);
  if (!state) {
    // A state.json that is there but does not read now (held open by
    // another program, or damaged) may still name the version in use: no
    // user asked for anything, so nothing is removed on that guess.
    const fs::path file = *folder / "state.json";
    auto absent = [file] {
      std::error_code code;
      platform::file_info(file, platform::Links::DoNotFollow, code);
      return code == std::errc::no_such_file_or_directory ? std::error_code() : pool_failed();
    };
    if (co_await pool_call(blocking_pool(), std::move(absent))) co_return;
  }
  std::optional<std::string> keep;
  if (state) keep = state->dir;
  co_await tidy(*folder, std::move(keep));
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
  auto lock = lock_game(id, uninstall_busy_message);
  if (!lock) co_return unexpected(std::move(lock).error());
  asio::thread_pool& pool = blocking_pool();
  const std::error_code state_removed = co_await remove_file_if_present(pool, *folder / "state.json");
  if (state_removed) co_return unexpected(files_error(state_removed));
  const std::error_code folder_removed = co_await remove_dir_if_present(pool, *folder);
  if (folder_removed) co_return unexpected(files_error(folder_removed));
  co_return StoreResult<void>();
}

// --- fetching the files of a release ----------------------------------------------------

namespace {

struct FetchContext {
  const Installer& installer;
  const Release& release;
  fs::path staging;
  std::map<std::string, fs::path> installed_by_hash;
  fs::path game_folder;
  ProgressReporter& reporter;
  CancelToken token;  // fired for every group when one fails
};

StoreError background_failed() { return store::files_error("the background task failed"); }

// A copy that replaces the target, then the program flag of the file.
std::error_code copy_and_mark(const fs::path& from, const fs::path& to, std::optional<bool> executable) {
  std::error_code code;
  code = platform::copy_file(from, to);
  if (code) return code;
  // On the disk before the version that holds it can be recorded.
  platform::FileWriter copy = platform::FileWriter::open(to, platform::FileWriter::Mode::Append, code);
  if (code) return code;
  if ((code = copy.flush_to_disk())) return code;
  if ((code = copy.close())) return code;
  if (executable) platform::set_executable(to, *executable);
  return {};
}

// Reused (true) or not (false), or "Cancelled".
Task<StoreResult<bool>> reuse_installed_copy(std::shared_ptr<FetchContext> context, fs::path candidate,
                                             ReleaseFile first, fs::path first_target) {
  asio::thread_pool& pool = context->installer.blocking_pool();
  const std::uint64_t size = first.size;
  auto look = [candidate, size] {
    std::error_code code;
    const auto info = platform::file_info(candidate, platform::Links::Follow, code);
    return !code && info.is_regular && !info.is_directory && !info.is_link && info.size == size;
  };
  bool usable = false;
  try {
    usable = co_await run_blocking(pool, std::move(look));
  } catch (const std::exception&) {
  }
  bool matches = false;
  if (usable) {
    auto hash_token = std::make_shared<CancelToken>(context->token.child());
    auto hash = [candidate, hash_token]() -> std::optional<std::string> {
      auto hashed = hash_file(candidate, hash_token.get());
      if (!hashed) return std::nullopt;
      return std::move(*hashed);
    };
    std::optional<std::string> digest;
    try {
      digest = co_await run_blocking(pool, std::move(hash));
    } catch (const std::exception&) {
    }
    matches = digest && *digest == first.sha256;
  }
  if (context->token.is_fired()) co_return unexpected(StoreError::cancelled());
  if (!matches) co_return false;
  auto copy = [candidate, first_target] { return copy_and_mark(candidate, first_target, std::nullopt); };
  const std::error_code copied = co_await pool_call(pool, std::move(copy));
  co_return !copied;
}

Task<StoreResult<void>> download_content(std::shared_ptr<FetchContext> context, ReleaseFile first,
                                         fs::path first_target) {
  const Store& store = context->installer.store();
  asio::thread_pool& pool = context->installer.blocking_pool();
  const fs::path part = context->game_folder / "downloads" / (first.sha256 + ".part");
  ProgressReporter* reporter = &context->reporter;
  for (std::uint32_t attempt = 1;; ++attempt) {
    auto counter = std::make_shared<std::atomic<std::int64_t>>(0);
    std::function<void(std::int64_t)> progress = [counter, reporter](std::int64_t delta) {
      attempt_progress(*counter, *reporter, delta);
    };
    auto downloaded = co_await store.download_file(first.sha256, first.size, part, std::move(progress), context->token);
    if (downloaded) break;
    reporter->add_bytes(-counter->load());
    const StoreErrorKind kind = downloaded.error().kind;
    const bool again = (kind == StoreErrorKind::Network || kind == StoreErrorKind::Integrity) && attempt <= 2 &&
                       !context->token.is_fired();
    if (!again) co_return unexpected(std::move(downloaded).error());
    // The wait is not cut short by a cancel.
    co_await sleep_for(std::chrono::milliseconds(250 << attempt));
  }
  auto rename = [part, first_target] {
    std::error_code code;
    code = platform::rename_path(part, first_target);
    return code;
  };
  const std::error_code renamed = co_await pool_call(pool, std::move(rename));
  if (renamed) co_return unexpected(files_error(renamed));
  co_return StoreResult<void>();
}

Task<StoreResult<void>> fetch_content_group(std::shared_ptr<FetchContext> context, ContentGroup group) {
  asio::thread_pool& pool = context->installer.blocking_pool();
  const Release& release = context->release;
  const ReleaseFile first = release.files[group.indices.front()];
  auto first_target = place_release_path(context->staging, first.path);
  if (!first_target) co_return unexpected(std::move(first_target).error());
  auto made = co_await create_dirs(pool, *first_target);
  if (!made) co_return unexpected(std::move(made).error());

  bool reused = false;
  const auto candidate = context->installed_by_hash.find(first.sha256);
  if (candidate != context->installed_by_hash.end()) {
    auto reuse = co_await reuse_installed_copy(context, candidate->second, first, *first_target);
    if (!reuse) co_return unexpected(std::move(reuse).error());
    reused = *reuse;
    if (!reused) {
      const std::uint64_t size = first.size;
      context->reporter.update([size](InstallProgress& p) { p.bytes_total = saturating_add(p.bytes_total, size); });
    }
  }
  if (!reused) {
    auto downloaded = co_await download_content(context, first, *first_target);
    if (!downloaded) co_return unexpected(std::move(downloaded).error());
  }

  for (std::size_t position = 0; position < group.indices.size(); ++position) {
    const ReleaseFile& file = release.files[group.indices[position]];
    auto target = place_release_path(context->staging, file.path);
    if (!target) co_return unexpected(std::move(target).error());
    const bool executable = file.executable;
    std::error_code placed;
    if (position > 0) {
      auto folder = co_await create_dirs(pool, *target);
      if (!folder) co_return unexpected(std::move(folder).error());
      auto copy = [from = *first_target, to = *target, executable] { return copy_and_mark(from, to, executable); };
      placed = co_await pool_call(pool, std::move(copy));
    } else {
      auto mark = [to = *target, executable] {
        platform::set_executable(to, executable);
        return std::error_code();
      };
      placed = co_await pool_call(pool, std::move(mark));
    }
    if (placed == pool_failed()) co_return unexpected(background_failed());
    if (placed) co_return unexpected(files_error(placed));
    context->reporter.update([](InstallProgress& p) { ++p.files_done; });
  }
  co_return StoreResult<void>();
}

using GroupResult = std::pair<std::size_t, StoreResult<void>>;

}  // namespace

Task<StoreResult<void>> fetch_release_files(const Installer& installer, const Release& release,
                                            std::vector<ContentGroup> groups, fs::path staging,
                                            std::map<std::string, fs::path> installed_by_hash, fs::path game_folder,
                                            ProgressReporter& reporter, CancelToken token, std::size_t limit) {
  auto executor = co_await asio::this_coro::executor;
  auto context = std::make_shared<FetchContext>(FetchContext{installer, release, std::move(staging),
                                                             std::move(installed_by_hash), std::move(game_folder),
                                                             reporter, token.child()});
  auto finished = std::make_shared<Channel<GroupResult>>(executor);
  std::size_t next = 0;
  std::size_t running = 0;
  std::optional<StoreError> first_error;
  if (limit == 0) limit = 1;
  for (;;) {
    while (!first_error && running < limit && next < groups.size()) {
      const std::size_t index = next++;
      ++running;
      auto job = fetch_content_group(context, std::move(groups[index]));
      auto done = [finished, index](std::exception_ptr error, StoreResult<void> result) {
        if (error) result = unexpected(background_failed());
        finished->send(GroupResult(index, std::move(result)));
      };
      asio::co_spawn(executor, std::move(job), std::move(done));
    }
    if (running == 0) break;
    std::optional<GroupResult> result = co_await finished->receive();
    --running;
    if (result && !result->second && !first_error) {
      first_error = std::move(result->second).error();
      // Stop the others, and still wait for each to end: none may be left
      // writing into the game folder once the operation has returned.
      context->token.fire();
    }
  }
  if (first_error) co_return unexpected(std::move(*first_error));
  co_return StoreResult<void>();
}

}  // namespace launcher_core
