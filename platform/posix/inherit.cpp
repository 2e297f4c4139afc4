/*
 * Marks a descriptor close-on-exec while keeping its other descriptor flags, so a program started
 * through exec does not inherit it.
 */
#include "platform/inherit.h"

#include <cerrno>
#include <fcntl.h>

namespace platform {

std::error_code keep_out_of_children(std::intptr_t native_handle) {
  const int descriptor = static_cast<int>(native_handle);
  const int flags = ::fcntl(descriptor, F_GETFD);
  if (flags < 0) return {errno, std::system_category()};
  if ((flags & FD_CLOEXEC) == 0 && ::fcntl(descriptor, F_SETFD, flags | FD_CLOEXEC) < 0) {
    return {errno, std::system_category()};
  }
  return {};
}

}  // namespace platform
