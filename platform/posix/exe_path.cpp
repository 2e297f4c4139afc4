#include "platform/exe_path.h"

#include <system_error>

#include <unistd.h>

namespace platform {

const std::optional<std::filesystem::path>& executable_path() {
  static const std::optional<std::filesystem::path> path = []() -> std::optional<std::filesystem::path> {
    std::error_code error;
    std::filesystem::path found = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || found.empty()) return std::nullopt;
    return found;
  }();
  return path;
}

unsigned long current_process_id() { return static_cast<unsigned long>(::getpid()); }

}  // namespace platform
