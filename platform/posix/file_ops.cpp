/*
 * Wraps std::filesystem operations in their error_code overloads, so a failed operation comes back
 * as a value for the caller to test.
 */
#include "platform/file_ops.h"

namespace platform {

namespace fs = std::filesystem;

std::error_code create_folders(const fs::path& path) {
  std::error_code error;
  fs::create_directories(path, error);
  return error;
}

// A folder that already exists gives `created` false and no error, so the two results must be read
// separately.
std::error_code create_folder(const fs::path& path, bool& created) {
  std::error_code error;
  created = fs::create_directory(path, error);
  return error;
}

std::error_code rename_path(const fs::path& from, const fs::path& to) {
  std::error_code error;
  fs::rename(from, to, error);
  return error;
}

std::error_code copy_file(const fs::path& from, const fs::path& to) {
  std::error_code error;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
  return error;
}

std::vector<fs::path> folder_entries(const fs::path& folder, std::error_code& error) {
  std::vector<fs::path> entries;
  error.clear();
  fs::directory_iterator it(folder, error);
  // A failing increment sets `error` and ends the loop; the entries gathered before it are still
  // returned, so a caller must test `error` before taking the list as complete.
  for (; !error && it != fs::directory_iterator(); it.increment(error)) entries.push_back(it->path());
  return entries;
}

std::error_code keep_folder_private(const fs::path& folder) {
  std::error_code error;
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, error);
  return error;
}

}  // namespace platform
