#pragma once
// Descriptors opened by libraries that do not mark them themselves (Asio's
// sockets) are kept out of child processes with this call.
#include <cstdint>
#include <system_error>

namespace platform {

// Marks a descriptor (POSIX) or socket/handle (Windows) so that child
// processes do not inherit it.
std::error_code keep_out_of_children(std::intptr_t native_handle);

}  // namespace platform
