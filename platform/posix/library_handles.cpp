/*
 * Keeps descriptors from programs started later. A socket opened here is close-on-exec from birth;
 * descriptors opened inside a callback are found by comparing /proc/self/fd before and after it.
 */
#include "platform/library_handles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>

#include <cstdlib>
#include <mutex>
#include <set>

namespace platform {

namespace {

std::set<int> open_descriptors() {
  std::set<int> fds;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return fds;
  const int own = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    // The listing's own descriptor is skipped, since it is gone after closedir.
    if (end != entry->d_name && *end == '\0' && fd != own) fds.insert(static_cast<int>(fd));
  }
  ::closedir(dir);
  return fds;
}

}  // namespace

std::intptr_t open_socket_kept_from_children(int family, int type, int protocol) {
  return ::socket(family, type | SOCK_CLOEXEC, protocol);
}

void keep_new_handles_from_children(const std::function<void()>& open) {
  // Callers take turns, and `open` must not call this function again, because the mutex is not
  // recursive.
  static std::mutex serial;
  std::lock_guard lock(serial);
  const std::set<int> before = open_descriptors();
  open();
  for (int fd : open_descriptors()) {
    if (before.count(fd) != 0) continue;
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0 && (flags & FD_CLOEXEC) == 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
}

}  // namespace platform
