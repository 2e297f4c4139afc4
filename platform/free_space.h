#pragma once
// Free space on the volume that holds a path.
#include <cstdint>
#include <filesystem>
#include <optional>

namespace platform {

// The bytes the calling user may still write on the volume of `path` (which
// must exist), or none when the system cannot tell.
std::optional<std::uint64_t> free_space(const std::filesystem::path& path);

}  // namespace platform
