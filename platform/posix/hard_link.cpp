#include "platform/hard_link.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace platform {

std::error_code link_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  // No AT_SYMLINK_FOLLOW: a symbolic link given as `from` is linked itself,
  // as link(2) does on Linux, never the file it points at.
  if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0) != 0) return {errno, std::system_category()};
  return {};
}

}  // namespace platform
