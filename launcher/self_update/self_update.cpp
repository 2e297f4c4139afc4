#include "launcher/self_update/self_update.h"

#include <utility>

#include "core/log/log.h"
#include "core/hash/hash.h"
#include "core/runtime/cancel_token.h"
#include "core/unicode/unicode.h"
#include "platform/detached.h"
#include "platform/file_info.h"
#include "platform/remove_tree.h"
#include "platform/file_ops.h"

namespace olvane_launcher {

namespace fs = std::filesystem;
using launcher_core::InstallState;
using launcher_core::Release;
using launcher_core::Task;

namespace {

constexpr char log_target[] = "olvane_launcher::self_update";

std::shared_ptr<spdlog::logger> log() { return launcher_core::log::target(log_target); }

// A real folder: not a link or junction to one, and readable.
bool is_real_folder(const fs::path& path) {
  std::error_code error;
  const platform::FileInfo info = platform::file_info(path, platform::Links::DoNotFollow, error);
  return !error && info.is_directory && !info.is_link;
}

std::error_code system_rename(const fs::path& from, const fs::path& to) { return platform::rename_path(from, to); }

}  // namespace

SwapOperations system_swap_operations() { return SwapOperations{system_rename, copy_recursively}; }

bool installed_files_match(const launcher_core::Installer& installer, const InstallState& state) {
  const fs::path folder = installer.version_dir(state);
  // Only listed files are looked at: an extra file in the folder goes unnoticed, and an empty list
  // passes.
  for (const launcher_core::ReleaseFile& file : state.release.files) {
    const fs::path path = folder / fs::path(file.path);
    std::error_code error;
    const platform::FileInfo info = platform::file_info(path, platform::Links::DoNotFollow, error);
    // The size comparison spares hashing a file that already differs. The hash's own byte count is
    // compared as well, since the file can change between the two reads.
    if (error || !info.is_regular || info.size != file.size) return false;
    auto hash = launcher_core::hash_file_blocking(path);
    if (!hash || hash->size() != file.size || hash->hex() != file.sha256) return false;
  }
  return true;
}

// ---- the work lock --------------------------------------------------------------

Task<WorkLock::Permit> WorkLock::acquire() {
  // The channel has room for one token, so a full slot means the permit is taken; a second sender
  // waits here until the Permit's destructor receives the token.
  co_await slot_.async_send(Token{});
  co_return Permit(this);
}

std::optional<WorkLock::Permit> WorkLock::try_acquire() {
  if (!slot_.send(Token{})) return std::nullopt;
  return Permit(this);
}

SelfUpdate::SelfUpdate(SelfUpdateParts parts)
    : installer(std::move(parts.installer)),
      platforms(std::move(parts.platforms)),
      store(std::move(parts.store)),
      running(std::move(parts.running)),
      notify(std::move(parts.notify)),
      executable(std::move(parts.executable)),
      executable_error(std::move(parts.executable_error)),
      swap(std::move(parts.swap)),
      check_install(std::move(parts.check_install)),
      work_lock_(parts.executor) {}

std::optional<InstallState> SelfUpdate::staged() const {
  std::lock_guard lock(staged_mutex_);
  return staged_;
}

void SelfUpdate::set_staged(std::optional<InstallState> state) {
  std::lock_guard lock(staged_mutex_);
  staged_ = std::move(state);
}

std::optional<std::string> SelfUpdate::staged_version() const {
  std::lock_guard lock(staged_mutex_);
  if (!staged_) return std::nullopt;
  return staged_->release.version;
}

bool SelfUpdate::announce(const std::string& version) {
  std::lock_guard lock(announced_mutex_);
  if (announced_ == version) return false;
  announced_ = version;
  return true;
}

std::optional<std::string> SelfUpdate::announced() const {
  std::lock_guard lock(announced_mutex_);
  return announced_;
}

// ---- the check -------------------------------------------------------------------

bool is_newer_than_running(const SelfUpdate& update, std::string_view version) {
  auto parsed = parse_semver(version);
  // Build metadata counts in this order: with 1.2.3 running, 1.2.3+1 is newer, while 1.2.3-rc.1 is
  // not.
  return parsed && compare_semver(*parsed, update.running) > 0;
}

std::optional<std::string> staged_update_version(const SelfUpdate& update) {
  return update.staged_version();
}

void set_staged_update(SelfUpdate& update, InstallState state) {
  log()->debug("launcher {} is staged", state.release.version);
  update.set_staged(std::move(state));
  if (update.notify) update.notify();
}

namespace {

bool has_staged(const SelfUpdate& update) { return update.staged_version().has_value(); }

// What an earlier run left in Updates: staged again when it is newer and its
// files still check out, otherwise removed so that a newer one is fetched.
Task<void> look_at_installed(SharedSelfUpdate update) {
  std::optional<InstallState> installed = co_await update->installer->read_state(launcher_release_id);
  if (!installed) co_return;
  if (is_newer_than_running(*update, installed->release.version)) {
    // The job owns copies of all it reads, so it does not depend on this coroutine's locals while
    // it runs on the blocking pool.
    auto check = [installer = update->installer, state = *installed, checker = update->check_install] {
      return checker(*installer, state);
    };
    // The fallback is false, so a check that yields no answer counts as a failed one and the
    // installed update is removed.
    const bool intact =
        co_await launcher_core::run_blocking_or(update->installer->blocking_pool(), std::move(check), false);
    if (intact) {
      set_staged_update(*update, std::move(*installed));
      co_return;
    }
  }
  // Reached for a damaged update and for one that is not newer, such as the version now running
  // after a swap. A failed removal is only logged, and the check goes on to the store.
  auto removed = co_await update->installer->uninstall(launcher_release_id);
  if (!removed) log()->warn("removing the update now in place: {}", removed.error().message);
}

// The published launcher release: the first platform that has one.
Task<std::optional<Release>> find_published(SharedSelfUpdate update) {
  for (launcher_core::Platform platform : update->platforms) {
    auto found = co_await update->store->fetch_release(launcher_release_id, launcher_release_channel, platform);
    // An error ends the search instead of moving on to the next platform; only a successful answer
    // without a release does that.
    if (!found) {
      log()->warn("checking for a launcher update: {}", found.error().message);
      co_return std::nullopt;
    }
    if (*found) co_return std::move(**found);
  }
  co_return std::nullopt;
}

}  // namespace

Task<void> check_for_launcher_update(SharedSelfUpdate update) {
  if (!has_staged(*update)) {
    WorkLock::Permit permit = co_await update->work_lock().acquire();
    co_await look_at_installed(update);
  }

  std::optional<Release> release = co_await find_published(update);
  if (!release || !is_newer_than_running(*update, release->version)) co_return;

  WorkLock::Permit permit = co_await update->work_lock().acquire();
  if (update->staged_version() == release->version) co_return;
  const std::string version = release->version;
  auto installed = co_await update->installer->install(std::move(*release), [](launcher_core::InstallProgress) {},
                                                       launcher_core::CancelToken());
  if (!installed) {
    log()->error("assembling launcher {}: {}", version, installed.error().message);
    co_return;
  }
  set_staged_update(*update, std::move(*installed));
}

Task<void> self_update_task(SharedSelfUpdate update, std::chrono::milliseconds period,
                            launcher_core::CancelToken stop) {
  while (!stop.is_fired()) {
    // The stop does not cut a check short: it ends the task once the check
    // has run to its end, with Updates and the work lock in order.
    co_await check_for_launcher_update(update);
    if (stop.is_fired()) co_return;
    std::optional<bool> slept = co_await launcher_core::with_cancel(stop, launcher_core::sleep_for(period));
    // An empty result means that the stop cut the sleep short; a sleep that reports false ends the
    // task as well.
    if (!slept || !*slept) co_return;
  }
}

// ---- the swap --------------------------------------------------------------------

SwapPaths swap_paths(const fs::path& executable) {
  const std::string name =
      executable.has_filename() ? launcher_core::unicode::utf8_decode_lossy(executable.filename().string()) : std::string();
  fs::path folder = executable.parent_path();
  if (folder.empty()) folder = ".";
  return SwapPaths{folder / ("." + name + ".new"), folder / ("." + name + ".old")};
}

void remove_swap_files(const fs::path& executable) {
  const SwapPaths paths = swap_paths(executable);
  for (const fs::path& path : {paths.new_copy, paths.old}) {
    // A link to a folder takes the other branch, so the deletion does not walk into what it points
    // to.
    if (is_real_folder(path)) {
      (void)platform::remove_tree(path);
    } else {
      (void)platform::remove_file(path);
    }
  }
}

std::error_code copy_recursively(const fs::path& source, const fs::path& target) {
  std::error_code error;
  if (is_real_folder(source)) {
    bool created = false;
    if ((error = platform::create_folder(target, created))) return error;
    // An existing folder is refused rather than merged into, so old and new files never mix. A
    // copy that fails midway leaves its partial target behind.
    if (!created) return std::make_error_code(std::errc::file_exists);
    const std::vector<fs::path> entries = platform::folder_entries(source, error);
    if (error) return error;
    for (const fs::path& entry : entries) {
      if (std::error_code failed = copy_recursively(entry, target / entry.filename())) return failed;
    }
    return {};
  }
  return platform::copy_file(source, target);
}

launcher_core::Expected<fs::path, std::string> apply_staged_update(SelfUpdate& update) {
  using launcher_core::unexpected;
  std::optional<WorkLock::Permit> permit = update.work_lock().try_acquire();
  if (!permit) return unexpected(std::string("A newer launcher update is still being got ready: try again in a moment"));

  // The permit keeps any other staging out until the swap is done, so the
  // copy stays the staged release throughout.
  const std::optional<InstallState> staged = update.staged();
  if (!staged) return unexpected(std::string("No launcher update is ready"));

  auto target = update.installer->installed_file_path(*staged);
  if (!target) return unexpected(target.error().message);
  if (!update.executable) {
    return unexpected("Could not find the launcher's files: " + update.executable_error);
  }
  const fs::path& executable = *update.executable;
  if (is_real_folder(*target) != is_real_folder(executable)) {
    return unexpected(std::string("This launcher is not installed the way its update is: download it again"));
  }

  const SwapPaths paths = swap_paths(executable);
  remove_swap_files(executable);
  const std::string failed = "The launcher could not update itself: ";
  if (std::error_code error = update.swap.copy(*target, paths.new_copy)) return unexpected(failed + error.message());
  if (std::error_code error = update.swap.rename(executable, paths.old)) return unexpected(failed + error.message());
  if (std::error_code error = update.swap.rename(paths.new_copy, executable)) {
    // Put the old launcher back; when even its rename fails, a copy of it, so
    // that a launcher stays at its path.
    if (update.swap.rename(paths.old, executable)) {
      if (std::error_code restore = update.swap.copy(paths.old, executable)) {
        return unexpected(failed + error.message() + "; putting the old launcher back failed too: " +
                          restore.message());
      }
    }
    return unexpected(failed + error.message());
  }
  update.set_staged(std::nullopt);
  return executable;
}

launcher_core::Expected<void, std::string> restart_into_update(SelfUpdate& update, const std::function<void()>& quit) {
  auto executable = apply_staged_update(update);
  if (!executable) return launcher_core::unexpected(std::move(executable.error()));
  const fs::path folder = executable->has_parent_path() ? executable->parent_path() : fs::path(".");
  // The new launcher starts while this one still runs and may hold the instance lock;
  // claim_instance retries that lock for a while when told that it follows an update.
  platform::DetachedStart started = platform::start_detached(executable->string(), {"--after-update"}, folder.string());
  if (!started.ok) return launcher_core::unexpected(std::move(started.error));
  // Nobody waits for the new launcher; its end handle (close-on-exec) goes
  // with this process, which quits now.
  if (quit) quit();
  return {};
}

}  // namespace olvane_launcher
