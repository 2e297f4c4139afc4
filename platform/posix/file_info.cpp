/*
 * Reads a path's type, size and modification time through stat or lstat, and switches a file's
 * execute bits on or off.
 */
#include "platform/file_info.h"

#include <sys/stat.h>

#include <cerrno>

namespace platform {

FileInfo file_info(const std::filesystem::path& path, Links links, std::error_code& error) {
  struct stat st {};
  // With Links::Follow a link is described by its target; lstat describes the link itself, which
  // is the one way is_link can become true.
  const int result = links == Links::Follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (result != 0) {
    error = std::error_code(errno, std::generic_category());
    return {};
  }
  error.clear();
  FileInfo info;
  info.is_directory = S_ISDIR(st.st_mode);
  info.is_regular = S_ISREG(st.st_mode);
  info.is_link = S_ISLNK(st.st_mode);
  info.size = static_cast<std::uint64_t>(st.st_size);
  info.modified_seconds = st.st_mtim.tv_sec;
  info.modified_nanoseconds = static_cast<std::uint32_t>(st.st_mtim.tv_nsec);
  return info;
}

void set_executable(const std::filesystem::path& path, bool executable) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return;
  mode_t mode = st.st_mode & 07777;
  mode &= ~static_cast<mode_t>(S_IXUSR | S_IXGRP | S_IXOTH);
  if (executable) {
    // Execute is granted just to those who may read: 0640 becomes 0750 and 0644 becomes 0755.
    if (mode & S_IRUSR) mode |= S_IXUSR;
    if (mode & S_IRGRP) mode |= S_IXGRP;
    if (mode & S_IROTH) mode |= S_IXOTH;
  }
  if (mode != (st.st_mode & 07777)) ::chmod(path.c_str(), mode);
}

}  // namespace platform
