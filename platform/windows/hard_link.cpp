#include "platform/hard_link.h"

#include "platform/windows/win_util.h"

namespace platform {

std::error_code link_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Argument order: the new name first, the existing file second.
  if (!CreateHardLinkW(windows::system_path(to).c_str(), windows::system_path(from).c_str(), nullptr)) {
    return windows::last_error();
  }
  return {};
}

}  // namespace platform
