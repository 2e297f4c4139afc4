#pragma once
// The file work on a game folder, each call run on the blocking pool.
//
// A game folder holds: state.json (the InstallState), versions/<dir> (the
// installed version), staging-<dir> (a version being built), downloads/
// (<sha256>.part partial downloads) and state.<16 hex>.tmp (a state file
// being written).
#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "core/common/store_error.h"
#include "core/runtime/runtime.h"
#include "platform/file_info.h"

namespace launcher_core {

// The error of a file call whose job on the blocking pool failed before it
// could give one of its own.
inline std::error_code blocking_call_failed() {
  return std::make_error_code(std::errc::resource_unavailable_try_again);
}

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

// Whether a partial download last changed as `info` says is stale at `now`:
// more than 604,800 s (7 days) old; a change time in the future is age zero.
bool is_stale_at(const platform::FileInfo& info, std::chrono::system_clock::time_point now);

}  // namespace launcher_core
