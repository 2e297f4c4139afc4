#include "platform/paths.h"

namespace platform {

std::filesystem::path make_absolute(const std::filesystem::path& path, std::error_code& error) {
  error.clear();
  if (path.empty()) {
    error = std::make_error_code(std::errc::invalid_argument);
    return {};
  }
  std::filesystem::path absolute = std::filesystem::absolute(path, error);
  if (error) return {};
  absolute = absolute.lexically_normal();
  // Keep no trailing separator, except for the root folder itself.
  if (!absolute.has_filename() && absolute.has_relative_path()) absolute = absolute.parent_path();
  return absolute;
}

}  // namespace platform
