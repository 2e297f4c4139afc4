#pragma once
// The file operations of the launcher that name paths: folders made,
// entries renamed, copied and listed, folder modes set. On Windows every path
// goes through the long-path form, so a path of more than 260 UTF-16 units
// works like a short one.
#include <filesystem>
#include <system_error>
#include <vector>

namespace platform {

// Creates the folder and every missing parent; a folder already there is
// success, a file in its place is an error.
std::error_code create_folders(const std::filesystem::path& path);

// Creates one folder; `created` tells whether it is new (a folder already
// there is success with created false).
std::error_code create_folder(const std::filesystem::path& path, bool& created);

// Gives a file or folder a new name, replacing a file that has that name.
std::error_code rename_path(const std::filesystem::path& from, const std::filesystem::path& to);

// Copies a file's bytes to `to`, made or replaced.
std::error_code copy_file(const std::filesystem::path& from, const std::filesystem::path& to);

// The entries of a folder as full paths ("." and ".." left out), in the
// system's order.
std::vector<std::filesystem::path> folder_entries(const std::filesystem::path& folder, std::error_code& error);

// Lets only the user that owns the folder list, enter and change it.
std::error_code keep_folder_private(const std::filesystem::path& folder);

}  // namespace platform
