#pragma once
// Writing a file from its start or at its end, for downloads that resume.
#include <cstddef>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>

namespace platform {

class FileWriter {
 public:
  enum class Mode { Truncate, Append };
  // Opens the file for writing, creating it when missing: emptied first
  // (Truncate) or positioned at its end (Append). Links are followed. The
  // handle is not inherited by child processes.
  static FileWriter open(const std::filesystem::path& path, Mode mode, std::error_code& error);

  FileWriter() = default;
  FileWriter(FileWriter&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}
  FileWriter& operator=(FileWriter&& other) noexcept {
    if (this != &other) {
      close();
      handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
  }
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;
  ~FileWriter() { close(); }

  // Writes all the bytes; a failed write, or one that takes no bytes
  // (std::errc::no_space_on_device then), is an error.
  std::error_code write_all(std::string_view bytes);
  // Direct writes go from the caller's memory to the disk, past the system's
  // file cache: for a large file written once, which the cache would only
  // copy and write back later. While they are on, every write must start at
  // a file position, have a length and come from an address that are
  // multiples of direct_alignment. An error (the file system has no direct
  // writes, or the system no way to switch them on an open file) leaves the
  // writer as it was; buffered writes always work.
  static constexpr std::size_t direct_alignment = 4096;
  std::error_code set_direct(bool on);
  // Flushes the file's data to the disk.
  std::error_code flush_to_disk();
  bool is_open() const { return handle_ >= 0; }
  // Closes the handle; a failure of the system's close is returned.
  std::error_code close();

 private:
  explicit FileWriter(int handle) : handle_(handle) {}
  int handle_ = -1;
};

}  // namespace platform
