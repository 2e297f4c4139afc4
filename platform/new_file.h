#pragma once
// Writing a file that must not exist yet ("create new"), with an explicit
// flush to the disk.
#include <cstddef>
#include <filesystem>
#include <system_error>
#include <utility>

namespace platform {

class NewFile {
 public:
  // Who may open the file: this user only, or whoever the system's usual
  // rights let in (0644 less the umask; the folder's inherited rights on
  // Windows).
  enum class Access { Private, Usual };

  // Creates path for writing; fails when anything of that name exists (links
  // included). Its handle is not inherited by child processes.
  static NewFile create(const std::filesystem::path& path, std::error_code& error, Access access = Access::Private);

  NewFile() = default;
  NewFile(NewFile&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}
  NewFile& operator=(NewFile&& other) noexcept {
    if (this != &other) {
      close();
      handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
  }
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  ~NewFile() { close(); }

  // One write of at most size bytes; returns how many the system took. An
  // interrupted write fails with std::errc::interrupted.
  std::size_t write_some(const char* data, std::size_t size, std::error_code& error);

  // Flushes the file's data and metadata to the disk.
  std::error_code flush_to_disk();

  bool is_open() const { return handle_ >= 0; }
  // Closes the handle; a failure of the system's close is returned.
  std::error_code close();

 private:
  explicit NewFile(int handle) : handle_(handle) {}
  int handle_ = -1;
};

// Flushes a folder's entries (a rename into it) to the disk.
std::error_code flush_folder(const std::filesystem::path& folder);

}  // namespace platform
