#pragma once
// The launcher's own update. To the release store the launcher is one more
// release ("olvane-launcher" on "stable" for the host's platforms): a task
// looks for it at start and then every 14,400 s, installs a newer one into the
// data folder's Updates folder with an installer of its own and stages it;
// the UI tells the user, who may restart into it at once, and otherwise it is
// swapped in at quit. The swap copies the new executable beside the running
// one under a hidden name and exchanges the two by renames; the next start
// deletes what the swap left behind.
//
// Locks: `work_lock` (an asynchronous single permit) before `staged_mutex`.
// A check holds the permit while it reads, removes or installs in Updates;
// apply_staged_update takes it only when it is free and holds `staged_mutex`
// across the whole swap. `notify` runs after `staged_mutex` is released.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "core/common/expected.h"
#include "core/installer/installer.h"
#include "core/runtime/cancel_token.h"
#include "core/runtime/channel.h"
#include "core/runtime/runtime.h"
#include "core/schema/platform.h"
#include "core/store/store.h"
#include "launcher/self_update/semver.h"

namespace olvane_launcher {

inline constexpr char launcher_release_id[] = "olvane-launcher";
inline constexpr char launcher_release_channel[] = "stable";
inline constexpr std::chrono::seconds launcher_update_check_period{14400};

// The file operations of a swap. The defaults are the system's; tests put in
// ones that fail.
struct SwapOperations {
  // Renames `from` to `to`, replacing a file there.
  std::function<std::error_code(const std::filesystem::path& from, const std::filesystem::path& to)> rename;
  // copy_recursively below.
  std::function<std::error_code(const std::filesystem::path& from, const std::filesystem::path& to)> copy;
};
SwapOperations system_swap_operations();

// Whether the installed files of a state still are what its release lists
// (size and SHA-256 of each). Blocking.
using InstallCheck = std::function<bool(const launcher_core::Installer&, const launcher_core::InstallState&)>;
bool installed_files_match(const launcher_core::Installer& installer, const launcher_core::InstallState& state);

// What start-up builds the updater from.
struct SelfUpdateParts {
  // Rooted at the data folder's Updates folder, on the shared store.
  std::shared_ptr<launcher_core::Installer> installer;
  std::vector<launcher_core::Platform> platforms{launcher_core::Platform::Win32X64};
  std::shared_ptr<const launcher_core::Store> store;
  // The running launcher's version.
  SemVer running;
  // Posts "state changed" to the UI.
  std::function<void()> notify;
  // The running executable's path as read once at start; none when the
  // system could not tell. (A rename of the running file does not change it.)
  std::optional<std::filesystem::path> executable;
  // The system's text of why there is no executable path.
  std::string executable_error;
  // The executor the work lock wakes its waiters on.
  boost::asio::any_io_executor executor;
  SwapOperations swap = system_swap_operations();
  InstallCheck check_install = installed_files_match;
};

// The asynchronous single permit of SelfUpdate::work_lock.
class WorkLock {
 public:
  explicit WorkLock(const boost::asio::any_io_executor& executor) : slot_(executor, 1) {}

  // Held while alive.
  class Permit {
   public:
    Permit(Permit&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
    Permit& operator=(Permit&&) = delete;
    Permit(const Permit&) = delete;
    ~Permit() {
      if (lock_) lock_->slot_.try_receive();
    }

   private:
    friend class WorkLock;
    explicit Permit(WorkLock* lock) : lock_(lock) {}
    WorkLock* lock_;
  };

  // Waits for the permit.
  launcher_core::Task<Permit> acquire();
  // The permit when it is free, without waiting.
  std::optional<Permit> try_acquire();

 private:
  struct Token {};
  launcher_core::Channel<Token> slot_;
};

class SelfUpdate {
 public:
  explicit SelfUpdate(SelfUpdateParts parts);
  SelfUpdate(const SelfUpdate&) = delete;
  SelfUpdate& operator=(const SelfUpdate&) = delete;

  const std::shared_ptr<launcher_core::Installer> installer;
  const std::vector<launcher_core::Platform> platforms;
  const std::shared_ptr<const launcher_core::Store> store;
  const SemVer running;
  const std::function<void()> notify;
  const std::optional<std::filesystem::path> executable;
  const std::string executable_error;
  const SwapOperations swap;
  const InstallCheck check_install;

  // The launcher release installed in Updates and ready to be swapped in (a
  // copy, taken under its own lock).
  std::optional<launcher_core::InstallState> staged() const;
  void set_staged(std::optional<launcher_core::InstallState> state);
  // The staged release's version alone (what every redraw asks).
  std::optional<std::string> staged_version() const;

  // The update prompt's record of the last staged version it has shown (the
  // UI's alone): announce(version) is true, and the version becomes the
  // announced one, when it differs from the one announced last.
  bool announce(const std::string& version);
  std::optional<std::string> announced() const;

  // One staging or swap at a time.
  WorkLock& work_lock() { return work_lock_; }

 private:
  mutable std::mutex staged_mutex_;
  std::optional<launcher_core::InstallState> staged_;
  mutable std::mutex announced_mutex_;
  std::optional<std::string> announced_;
  WorkLock work_lock_;
};

using SharedSelfUpdate = std::shared_ptr<SelfUpdate>;

// The start-up task: a check at once, then one every `period`, forever (it
// ends when the run time drops it). Firing `stop` ends it too, during its
// sleep or once a check in progress has ended, so that an owner that must
// outlive it can wait for its end; the launcher never fires it.
launcher_core::Task<void> self_update_task(SharedSelfUpdate update,
                                           std::chrono::milliseconds period = launcher_update_check_period,
                                           launcher_core::CancelToken stop = {});

// One pass: stage an update left installed by an earlier run (after checking
// its files), remove a stale one, then fetch the published release and
// install and stage it when it is newer. Logs under
// olvane_launcher::self_update; returns nothing.
launcher_core::Task<void> check_for_launcher_update(SharedSelfUpdate update);

// Whether the text is a semantic version that orders strictly after the
// running one (false for a text that does not parse).
bool is_newer_than_running(const SelfUpdate& update, std::string_view version);

// The staged release's version, if any.
std::optional<std::string> staged_update_version(const SelfUpdate& update);

// Replaces the staged state, then notifies.
void set_staged_update(SelfUpdate& update, launcher_core::InstallState state);

// Swaps the staged launcher into the running executable's place; the
// executable's path on success (nothing is staged any more), or the sentence
// of the failure (the update stays staged). Synchronous; never waits for the
// work lock.
launcher_core::Expected<std::filesystem::path, std::string> apply_staged_update(SelfUpdate& update);

// Applies the staged update, starts the new launcher detached with
// --after-update and calls `quit`. On a failure, its text for the root view:
// the apply's sentence, or the system's text when the new launcher did not
// start (the swap then stands; nothing is quit).
launcher_core::Expected<void, std::string> restart_into_update(SelfUpdate& update, const std::function<void()>& quit);

// Copies a file, or a real folder with everything in it (a link is copied as
// the file it names). The target's parent must exist; a folder target must
// not. A file target is replaced.
std::error_code copy_recursively(const std::filesystem::path& source, const std::filesystem::path& target);

struct SwapPaths {
  std::filesystem::path new_copy;  // .{name}.new
  std::filesystem::path old;       // .{name}.old
};
// The swap files beside the executable, in its folder ("." without one).
SwapPaths swap_paths(const std::filesystem::path& executable);

// Deletes both swap files (the new copy first) if they are there: a real
// folder with everything in it, anything else as a file. Every failure is
// ignored.
void remove_swap_files(const std::filesystem::path& executable);

}  // namespace olvane_launcher
