#include "platform/exe_path.h"

#include <string>

#include "platform/windows/win_util.h"

namespace platform {

const std::optional<std::filesystem::path>& executable_path() {
  static const std::optional<std::filesystem::path> path = []() -> std::optional<std::filesystem::path> {
    std::wstring buffer(MAX_PATH, L'\0');
    // A buffer that is too small gives a cut path and its full size back.
    while (buffer.size() <= 32768) {
      const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
      if (length == 0) return std::nullopt;
      if (length < buffer.size()) {
        buffer.resize(length);
        return std::filesystem::path(buffer);
      }
      buffer.resize(buffer.size() * 2);
    }
    return std::nullopt;
  }();
  return path;
}

unsigned long current_process_id() { return GetCurrentProcessId(); }

}  // namespace platform
