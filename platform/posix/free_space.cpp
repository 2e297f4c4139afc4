/*
 * Reports the bytes an unprivileged user can still fill on the file system holding a path, or
 * nothing when it cannot be queried.
 */
#include "platform/free_space.h"

#include <sys/statvfs.h>

#include <limits>

namespace platform {

std::optional<std::uint64_t> free_space(const std::filesystem::path& path) {
  struct statvfs st {};
  if (::statvfs(path.c_str(), &st) != 0) return std::nullopt;
  // Blocks times block size, at most 2^64-1.
  const std::uint64_t blocks = st.f_bavail;
  const std::uint64_t block_size = st.f_frsize;
  // Dividing the limit tests for overflow without causing one.
  if (block_size != 0 && blocks > std::numeric_limits<std::uint64_t>::max() / block_size) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return blocks * block_size;
}

}  // namespace platform
