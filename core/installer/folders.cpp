#include "core/installer/folders.h"

#include "core/store/store.h"
#include "core/unicode/unicode.h"
#include "platform/file_ops.h"
#include "platform/new_file.h"
#include "platform/remove_tree.h"

namespace launcher_core {

namespace fs = std::filesystem;

// Older than 7 days, by its last change; a time in the future is age zero.
bool is_stale_at(const platform::FileInfo& info, std::chrono::system_clock::time_point when) {
  constexpr __int128 week = static_cast<__int128>(604'800) * 1'000'000'000;
  const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
  const __int128 modified = static_cast<__int128>(info.modified_seconds) * 1'000'000'000 + info.modified_nanoseconds;
  const __int128 age = now > modified ? static_cast<__int128>(now) - modified : 0;
  return age > week;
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
  if (folder.empty() || folder == file) co_return StoreResult<void>();
  auto call = [folder] {
    return platform::create_folders(folder);
  };
  const std::error_code code = co_await run_blocking_or(pool, std::move(call), blocking_call_failed());
  if (code) co_return unexpected(store::files_error(code));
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
  co_return co_await run_blocking_or(pool, std::move(call), std::vector<std::string>());
}

}  // namespace launcher_core
