#pragma once
// File metadata: what a path names, its length and its last change.
#include <cstdint>
#include <filesystem>
#include <system_error>

namespace platform {

struct FileInfo {
  bool is_directory = false;
  bool is_regular = false;  // a plain file (not a folder, device, pipe or socket)
  // A symbolic link or a junction (a name-surrogate reparse point). Only
  // seen when links are not followed.
  bool is_link = false;
  std::uint64_t size = 0;
  // Last modification, in the system clock's time since 1970 (to the
  // nanosecond where the file system keeps it).
  std::int64_t modified_seconds = 0;
  std::uint32_t modified_nanoseconds = 0;
};

enum class Links { Follow, DoNotFollow };

// The metadata of the path; an error when it cannot be looked at (missing
// included: std::errc::no_such_file_or_directory).
FileInfo file_info(const std::filesystem::path& path, Links links, std::error_code& error);

// Marks a file as a program that may be run, or as not one (POSIX: the
// execute bits follow the read bits). Errors are ignored; a no-op on Windows.
void set_executable(const std::filesystem::path& path, bool executable);

}  // namespace platform
