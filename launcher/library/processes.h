#pragma once
// The running processes: one shared listing of the executables of every
// running process, the rule that tells whether a listed executable lies in a
// game's folder, and waiting for the end of a started game.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/thread_pool.hpp>

#include "core/runtime/runtime.h"
#include "launcher/library/shared_outcome.h"
#include "platform/detached.h"
#include "platform/process_list.h"

namespace olvane_launcher {

// One listing: a full executable path per process, never changed once made.
using ProcessPaths = std::shared_ptr<const std::vector<std::string>>;

// What takes one listing of the system; platform::list_process_executables
// unless a test puts another in its place. Runs on the blocking pool.
using ProcessListingSource = std::function<platform::ProcessListing()>;

// The listing slot of the program: callers that ask while a listing runs
// share that run and its result; a finished result is never kept.
class ProcessLister {
 public:
  // The system's listing keeps its own time limit (and reports passing it
  // in its own words), so by default the lister sets none beside it; a
  // source that may hang can be given one here.
  explicit ProcessLister(boost::asio::thread_pool& blocking_pool,
                         std::optional<std::chrono::milliseconds> time_limit = std::nullopt,
                         ProcessListingSource source = platform::list_process_executables);

  // How many listing runs were started so far.
  std::uint64_t runs_started() const;

 private:
  friend launcher_core::Task<std::optional<ProcessPaths>> list_process_paths(std::shared_ptr<ProcessLister> lister);
  struct Run;
  static launcher_core::Task<void> drive(std::shared_ptr<ProcessLister> lister, std::shared_ptr<Run> run);

  boost::asio::thread_pool& pool_;
  const std::optional<std::chrono::milliseconds> time_limit_;
  const ProcessListingSource source_;
  mutable std::mutex slot_mutex_;
  std::shared_ptr<Run> slot_;
  std::uint64_t runs_ = 0;
};

// The executables of all running processes, or nothing when the listing
// failed (the failure is logged once per run under olvane_launcher::processes
// as "listing processes: {}"). Joins the run in progress, if any.
launcher_core::Task<std::optional<ProcessPaths>> list_process_paths(std::shared_ptr<ProcessLister> lister);

// Full Unicode lower-case mapping of a path (ill-formed UTF-8 becomes U+FFFD).
std::string lower_case_path(std::string_view path);

// The prefix every executable in `folder` starts with once lower-cased: the
// folder made absolute the system's way, every trailing separator removed,
// one separator added, lower-cased. Nothing when the folder is empty or
// cannot be made absolute.
std::optional<std::string> folder_prefix(const std::string& folder);

// How many non-empty listed paths lie under the (lower-cased) prefix.
std::uint64_t count_under_prefix(const std::vector<std::string>& paths, const std::string& prefix);

// Waits until a started process has ended and collects it; a failed wait
// counts as the end. Holds no thread of the run time while it waits.
launcher_core::Task<void> wait_for_process_end(platform::DetachedProcess process);

}  // namespace olvane_launcher
