/*
 * Fills the identity from one stat call, so its fields describe one file even when the path is
 * replaced meanwhile.
 */
#include "platform/file_identity.h"

#include <sys/stat.h>

#include <cerrno>

namespace platform {

FileIdentity file_identity(const std::filesystem::path& path, std::error_code& error) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    error = std::error_code(errno, std::generic_category());
    return {};
  }
  // stat has followed links, so a link to a folder ends here too.
  if (!S_ISREG(st.st_mode)) {
    error = std::make_error_code(std::errc::invalid_argument);
    return {};
  }
  // Drops an error left from an earlier call, which would make success look like failure.
  error.clear();
  FileIdentity identity;
  identity.volume = static_cast<std::uint64_t>(st.st_dev);
  identity.file = static_cast<std::uint64_t>(st.st_ino);
  identity.size = static_cast<std::uint64_t>(st.st_size);
  identity.modified_seconds = st.st_mtim.tv_sec;
  identity.modified_nanoseconds = static_cast<std::uint32_t>(st.st_mtim.tv_nsec);
  identity.changed_seconds = st.st_ctim.tv_sec;
  identity.changed_nanoseconds = static_cast<std::uint32_t>(st.st_ctim.tv_nsec);
  return identity;
}

}  // namespace platform
