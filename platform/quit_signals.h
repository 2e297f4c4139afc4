#pragma once
// The system's requests to end the program (on POSIX: SIGTERM, SIGINT and
// SIGHUP), turned into something an event loop can wait on.
#include <system_error>

namespace platform {

// Installs the handlers once per process and returns a handle that becomes
// readable each time such a request arrives; later calls return the same
// handle. The handle is not inherited by child processes.
int quit_request_handle(std::error_code& error);

// Reads away every request waiting on the handle, without blocking.
void drain_quit_requests(int handle);

}  // namespace platform
