#pragma once
// Reading a file front to back in chunks of the caller's size.
#include <cstddef>
#include <filesystem>
#include <system_error>
#include <utility>

namespace platform {

class FileReader {
 public:
  // Opens an existing file for reading; links are followed. The handle is not
  // inherited by child processes.
  static FileReader open(const std::filesystem::path& path, std::error_code& error);

  FileReader() = default;
  FileReader(FileReader&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}
  FileReader& operator=(FileReader&& other) noexcept {
    std::swap(handle_, other.handle_);
    return *this;
  }
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;
  ~FileReader();

  // One read of at most size bytes; 0 at the end of the file. A failed read
  // sets error and returns 0. Reads interrupted by a signal are retried.
  std::size_t read_some(char* data, std::size_t size, std::error_code& error);

  bool is_open() const { return handle_ >= 0; }

 private:
  explicit FileReader(int handle) : handle_(handle) {}
  int handle_ = -1;
};

}  // namespace platform
