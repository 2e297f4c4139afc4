#include "platform/paths.h"

#include <string>

#include "platform/windows/full_path_name.h"

namespace platform {

std::filesystem::path make_absolute(const std::filesystem::path& path, std::error_code& error) {
  error.clear();
  if (path.empty()) {
    error = std::make_error_code(std::errc::invalid_argument);
    return {};
  }
  std::wstring full = windows::full_path_name(path.native(), error);
  if (error) return {};
  // Keep no trailing separator, except for a root such as C:\ itself.
  while (full.size() > 3 && (full.back() == L'\\' || full.back() == L'/')) full.pop_back();
  return std::filesystem::path(full);
}

}  // namespace platform
