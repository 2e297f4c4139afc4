#pragma once
// Path operations that follow the system's own rules without touching the
// file system.
#include <filesystem>
#include <system_error>

namespace platform {

// The absolute form of a path, made lexically against the current folder:
// "." and ".." are resolved as text and nothing is looked up on disk (like
// GetFullPathNameW). An empty path, or a current folder that cannot be read,
// gives an error and an empty path.
std::filesystem::path make_absolute(const std::filesystem::path& path, std::error_code& error);

}  // namespace platform
