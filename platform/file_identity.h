#pragma once
// What tells one version of a file from another without reading it: which
// file it is on which volume, its length, its last modification and its last
// change of any kind (content or metadata). Setting the modification time
// back by hand moves the change time forward, so a file rewritten in place
// with the same length and its old modification time restored still differs.
#include <cstdint>
#include <filesystem>
#include <system_error>

namespace platform {

struct FileIdentity {
  std::uint64_t volume = 0;  // device (POSIX) or volume serial number (Windows)
  std::uint64_t file = 0;    // inode number or file index
  std::uint64_t size = 0;
  std::int64_t modified_seconds = 0;  // since 1970, system clock
  std::uint32_t modified_nanoseconds = 0;
  std::int64_t changed_seconds = 0;  // the change time, same clock
  std::uint32_t changed_nanoseconds = 0;
  bool operator==(const FileIdentity&) const = default;
};

// The identity of the file the path names (links followed); an error when it
// cannot be looked at, or when it is not a plain file.
FileIdentity file_identity(const std::filesystem::path& path, std::error_code& error);

}  // namespace platform
