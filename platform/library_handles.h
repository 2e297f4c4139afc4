#pragma once
// Handles that libraries open for themselves (libcurl's sockets and its
// wake-up pair), kept out of the child processes the launcher starts.
#include <cstdint>
#include <functional>

namespace platform {

// A socket as socket() makes it, marked so that child processes do not
// inherit it; -1 on failure (the system's invalid socket).
std::intptr_t open_socket_kept_from_children(int family, int type, int protocol);

// Runs `open`, then marks every descriptor it opened so that child processes
// do not inherit it. Calls are serialised, so that descriptors another such
// call opens meanwhile are not mistaken for these. (Windows children inherit
// only the handles they are given, so there `open` is just run.)
void keep_new_handles_from_children(const std::function<void()>& open);

}  // namespace platform
