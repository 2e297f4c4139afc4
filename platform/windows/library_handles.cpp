/*
 * Opens sockets that are marked as not inherited from the moment they are created. A failure is
 * reported as -1.
 */
#include "platform/library_handles.h"

#include "platform/windows/win_util.h"

namespace platform {

std::intptr_t open_socket_kept_from_children(int family, int type, int protocol) {
  const SOCKET made = WSASocketW(family, type, protocol, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (made == INVALID_SOCKET) return -1;
  return static_cast<std::intptr_t>(made);
}

// Runs the callback directly and does nothing to the handles it opens.
void keep_new_handles_from_children(const std::function<void()>& open) { open(); }

}  // namespace platform
