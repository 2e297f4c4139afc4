#pragma once
// Reading and writing a small file in one go.
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace platform {

// Reads the whole file into `content`.
std::error_code read_whole_file(const std::filesystem::path& path, std::string& content);

// Creates the file (mode 0600) or truncates it, writes every byte and closes
// it. Not atomic: a reader may see it half written.
std::error_code write_whole_file(const std::filesystem::path& path, std::string_view content);

}  // namespace platform
