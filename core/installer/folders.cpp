/*
 * Runs the file work of a game folder as blocking jobs on a thread pool, so a slow disk does not
 * hold up the awaiting task's thread. Each job owns copies of its paths, and run_blocking_or gives
 * its last argument when the job itself fails.
 */
#include "core/installer/folders.h"

#include "core/store/store.h"
#include "core/unicode/unicode.h"
#include "platform/file_ops.h"
#include "platform/new_file.h"
#include "platform/remove_tree.h"

namespace launcher_core {

namespace fs = std::filesystem;

// Older than 7 days, by its last change; a time in the future is age zero.
// Seconds and nanoseconds are compared apart, so that no change time a file
// system can hold overflows.
bool is_stale_at(const platform::FileInfo& info, std::chrono::system_clock::time_point when) {
  using std::chrono::nanoseconds;
  using std::chrono::seconds;
  constexpr seconds week{604'800};
  const seconds changed{info.modified_seconds};
  // Adding a week this close to the maximum would overflow; such a time is far in the future, so
  // not stale.
  if (changed > seconds::max() - week) return false;
  const seconds stale_from = changed + week;
  const auto since_epoch = when.time_since_epoch();
  // Rounding down keeps the remainder from going negative before the epoch. A file changed at
  // 1,000 s and 500 ns is stale only past 605,800 s and 500 ns: at 400 ns not yet, at 600 ns yes.
  const auto now = std::chrono::floor<seconds>(since_epoch);
  if (now != stale_from) return now > stale_from;
  return std::chrono::duration_cast<nanoseconds>(since_epoch - now) > nanoseconds(info.modified_nanoseconds);
}

Task<std::error_code> remove_dir_if_present(asio::thread_pool& pool, fs::path path) {
  auto call = [path] { return platform::remove_tree(path); };
  co_return co_await run_blocking_or(pool, std::move(call), blocking_call_failed());
}

Task<std::error_code> remove_file_if_present(asio::thread_pool& pool, fs::path path) {
  auto call = [path] { return platform::remove_file(path); };
  co_return co_await run_blocking_or(pool, std::move(call), blocking_call_failed());
}

Task<StoreResult<void>> create_dirs(asio::thread_pool& pool, fs::path file) {
  const fs::path folder = file.parent_path();
  // A bare file name has no parent and a root is its own: nothing to create.
  if (folder.empty() || folder == file) co_return StoreResult<void>();
  auto call = [folder] {
    return platform::create_folders(folder);
  };
  const std::error_code code = co_await run_blocking_or(pool, std::move(call), blocking_call_failed());
  if (code) co_return unexpected(files_error(code));
  co_return StoreResult<void>();
}

Task<std::vector<std::string>> list_dir_names(asio::thread_pool& pool, fs::path folder) {
  auto call = [folder] {
    std::vector<std::string> names;
    std::error_code code;
    // The error code stays here, so callers cannot tell a failed listing from an empty folder.
    for (const fs::path& entry : platform::folder_entries(folder, code)) {
      std::string name = entry.filename().string();
      if (unicode::is_valid_utf8(name)) names.push_back(std::move(name));
    }
    return names;
  };
  co_return co_await run_blocking_or(pool, std::move(call), std::vector<std::string>());
}

}  // namespace launcher_core
