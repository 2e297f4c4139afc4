#pragma once
// Removal of files and folders that never follows a link: a symbolic link
// or junction inside a folder is removed itself, and what it points to stays.
#include <filesystem>
#include <system_error>

namespace platform {

// Removes a folder and everything inside it. A link met anywhere (the path
// itself included) is removed as a link. A path that is not there is
// success.
std::error_code remove_tree(const std::filesystem::path& path);

// Removes one file (or link); a path that is not there is success.
std::error_code remove_file(const std::filesystem::path& path);

}  // namespace platform
