/*
 * Deletes a file or a whole folder tree, treating a path that is already gone as success.
 * remove_tree hands non-folders to remove_file and has empty_folder clear a folder before removing
 * it. An error on one entry does not stop the others from being deleted; the first error is the
 * one returned.
 */
#include "platform/remove_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace platform {

namespace {

std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

// Empties the folder open as `dir_fd` (which this call closes) and every
// folder below it, through descriptors opened with O_NOFOLLOW so that a link
// swapped in for a folder is never entered.
std::error_code empty_folder(int dir_fd) {
  // On success the stream owns the descriptor and closedir closes it; only on failure is it closed
  // by hand.
  DIR* dir = ::fdopendir(dir_fd);
  if (dir == nullptr) {
    const auto error = last_error();
    ::close(dir_fd);
    return error;
  }
  std::error_code first;
  // Names are collected before deleting, because it is unspecified what readdir returns for
  // entries changed during the scan.
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    names.emplace_back(entry->d_name);
  }
  if (errno != 0) first = last_error();
  const int fd = ::dirfd(dir);
  for (const auto& name : names) {
    struct stat st {};
    if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      // ENOENT means the entry vanished after it was listed, which is the wanted outcome.
      if (errno != ENOENT && !first) first = last_error();
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      const int child = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child < 0) {
        if (errno != ENOENT && !first) first = last_error();
        continue;
      }
      if (auto error = empty_folder(child); error && !first) first = error;
      // Tried even when emptying the child failed; `first` then already holds the cause, so a "not
      // empty" error does not hide it.
      if (::unlinkat(fd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT && !first) first = last_error();
    } else if (::unlinkat(fd, name.c_str(), 0) != 0 && errno != ENOENT && !first) {
      first = last_error();
    }
  }
  ::closedir(dir);
  return first;
}

}  // namespace

std::error_code remove_tree(const std::filesystem::path& path) {
  struct stat st {};
  // lstat makes a link to a folder count as a link, so the link is removed and its target is left
  // alone.
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? std::error_code() : last_error();
  if (!S_ISDIR(st.st_mode)) return remove_file(path);
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? std::error_code() : last_error();
  // A folder that could not be emptied is not passed to rmdir, and the earlier, more telling error
  // is returned.
  if (auto error = empty_folder(fd)) return error;
  if (::rmdir(path.c_str()) != 0 && errno != ENOENT) return last_error();
  return {};
}

std::error_code remove_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return last_error();
  return {};
}

}  // namespace platform
