#pragma once
// Making a path absolute the way the system names it.
#include <optional>
#include <string>

namespace platform {

// The absolute form of a path: relative paths are taken from the current
// folder, "." and ".." are resolved and, where the parts exist, links are
// followed, so that the result compares equal to the paths the process list
// gives. Nothing for an empty path or when the system cannot form it.
std::optional<std::string> full_path(const std::string& path);

}  // namespace platform
