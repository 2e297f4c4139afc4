#include "platform/file_lock.h"

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace platform {

LockFile LockFile::open(const std::filesystem::path& path, std::error_code& error) {
  error.clear();
  int handle = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (handle < 0) {
    error = {errno, std::system_category()};
    return {};
  }
  return LockFile(handle);
}

LockFile::TryLock LockFile::try_lock(std::error_code& error) {
  error.clear();
  // flock, not fcntl: a flock lock belongs to this open file description, so
  // closing some other handle of the same file does not drop it.
  while (::flock(handle_, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return TryLock::held_elsewhere;
    error = {errno, std::system_category()};
    return TryLock::held_elsewhere;
  }
  return TryLock::taken;
}

void LockFile::close() {
  if (handle_ >= 0) {
    ::close(handle_);
    handle_ = -1;
  }
}

}  // namespace platform
