/*
 * Asks the system for the running program's path on first use and keeps the path or the error's
 * text for the life of the process. Both getters return references into that one result, so a
 * failure is not retried.
 */
#include "platform/exe_path.h"

#include <string>

#include "platform/error.h"
#include "platform/windows/win_util.h"

namespace platform {

namespace {

struct Found {
  std::optional<std::filesystem::path> path;
  std::string error;
};

const Found& found() {
  static const Found once = [] {
    Found result;
    std::wstring buffer(MAX_PATH, L'\0');
    // A buffer that is too small gives a cut path and its full size back.
    while (buffer.size() <= 32768) {
      const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
      if (length == 0) {
        result.error = error_text(static_cast<int>(GetLastError()));
        return result;
      }
      // A length equal to the buffer's size means the path was cut, so only a shorter one is
      // accepted; otherwise the buffer doubles, from 260 to 520 and on.
      if (length < buffer.size()) {
        buffer.resize(length);
        result.path = std::filesystem::path(buffer);
        return result;
      }
      buffer.resize(buffer.size() * 2);
    }
    result.error = error_text(ERROR_INSUFFICIENT_BUFFER);
    return result;
  }();
  return once;
}

}  // namespace

const std::optional<std::filesystem::path>& executable_path() { return found().path; }

const std::string& executable_path_error() { return found().error; }

unsigned long current_process_id() { return GetCurrentProcessId(); }

}  // namespace platform
