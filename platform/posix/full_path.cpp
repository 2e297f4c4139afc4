/*
 * Turns a path into absolute, normalised text with links resolved, or returns nothing for empty or
 * failing input.
 */
#include "platform/full_path.h"

#include <filesystem>
#include <system_error>

namespace platform {

std::optional<std::string> full_path(const std::string& path) {
  if (path.empty()) return std::nullopt;
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  if (error) return std::nullopt;
  // Unlike canonical, this accepts a path whose last parts do not exist yet.
  const std::filesystem::path canonical = std::filesystem::weakly_canonical(absolute, error);
  if (error) return std::nullopt;
  std::string text = canonical.lexically_normal().string();
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace platform
