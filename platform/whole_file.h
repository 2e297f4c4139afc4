#pragma once
// Reading and writing a small file in one go.
#include <cstddef>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>

namespace platform {

// Reads the whole file into `content` (left empty on failure). A file of
// more than `limit` bytes fails with std::errc::file_too_large, read no
// further than one byte past the limit.
std::error_code read_whole_file(const std::filesystem::path& path, std::string& content,
                                std::size_t limit = std::numeric_limits<std::size_t>::max());

// Creates the file (mode 0600) or truncates it, writes every byte and closes
// it. Not atomic: a reader may see it half written; see atomic_write.h.
std::error_code write_whole_file(const std::filesystem::path& path, std::string_view content);

}  // namespace platform
