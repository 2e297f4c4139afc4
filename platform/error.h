#pragma once
// Error texts of the operating system.
#include <string>

namespace platform {

// The system's description of an error number (errno on POSIX, GetLastError
// on Windows), with a numeric fallback when the system has none.
std::string error_text(int code);

}  // namespace platform
