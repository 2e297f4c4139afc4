#pragma once
// GetFullPathNameW: the lexical absolute form of a path against the current
// folder (slashes become backslashes, "." and ".." are resolved as text,
// nothing is looked up on disk).
#include <string>
#include <system_error>

namespace platform::windows {

std::wstring full_path_name(const std::wstring& path, std::error_code& error);

}  // namespace platform::windows
