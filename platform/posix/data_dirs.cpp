/*
 * Picks the user's folders from environment variables and creates folders that only their owner
 * may enter. The lookups do not touch the disk. create_data_dir tries mkdir first and judges what
 * stands there only when that fails with EEXIST.
 */
#include "platform/data_dirs.h"

#include <cerrno>
#include <cstdlib>

#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

std::optional<std::filesystem::path> absolute_variable(const char* name) {
  const char* value = std::getenv(name);
  // An unset, empty or relative value counts as absent, so callers move on to their next choice.
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return std::filesystem::path(value);
}

std::error_code last_error() { return {errno, std::system_category()}; }

}  // namespace

std::optional<std::filesystem::path> local_app_data_dir() {
  if (auto data_home = absolute_variable("XDG_DATA_HOME")) return data_home;
  if (auto home = absolute_variable("HOME")) return *home / ".local" / "share";
  return std::nullopt;
}

std::filesystem::path temp_dir() {
  if (auto runtime = absolute_variable("XDG_RUNTIME_DIR")) return *runtime;
  if (auto tmp = absolute_variable("TMPDIR")) return *tmp;
  return "/tmp";
}

std::error_code create_data_dir(const std::filesystem::path& dir, ExistingDir existing) {
  std::error_code error;
  // A bare name has no parent and the root is its own, so neither has one to create.
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    std::filesystem::create_directories(dir.parent_path(), error);
    if (error) return error;
  }
  if (::mkdir(dir.c_str(), 0700) != 0) {
    // Kept now because the stat calls below may overwrite errno.
    const std::error_code mkdir_error = last_error();
    if (mkdir_error.value() != EEXIST) return mkdir_error;
    struct stat info {};
    if (existing == ExistingDir::any) {
      // Whatever stands there must be a folder (links to one included).
      if (::stat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return mkdir_error;
      return {};
    }
    // lstat describes a link itself, where stat would describe the folder behind it.
    if (::lstat(dir.c_str(), &info) != 0) return last_error();
    // A link, even to a private folder, can be changed by whoever owns the
    // folder it lies in.
    if (S_ISLNK(info.st_mode)) return std::make_error_code(std::errc::permission_denied);
    if (!S_ISDIR(info.st_mode)) return mkdir_error;
    // 077 masks the group's and others' bits: 0700 passes, 0750 leaves 050 and is refused. The
    // mode is not corrected.
    if (info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
      return std::make_error_code(std::errc::permission_denied);
    }
  }
  return {};
}

}  // namespace platform
