/*
 * Turns off inheritance for one existing handle, so that child processes started later do not
 * receive it.
 */
#include "platform/inherit.h"

#include "platform/windows/win_util.h"

namespace platform {

std::error_code keep_out_of_children(std::intptr_t native_handle) {
  if (!SetHandleInformation(reinterpret_cast<HANDLE>(native_handle), HANDLE_FLAG_INHERIT, 0)) {
    return windows::last_error();
  }
  return {};
}

}  // namespace platform
