#pragma once
// An exclusive, non-blocking lock over a whole file, held through an open
// handle until the handle is closed or the process ends.
#include <filesystem>
#include <system_error>
#include <utility>

namespace platform {

class LockFile {
 public:
  // Opens path for writing, creating it (empty, mode 0600) when missing and
  // never truncating it. The handle is not inherited by child processes.
  static LockFile open(const std::filesystem::path& path, std::error_code& error);

  LockFile() = default;
  LockFile(LockFile&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}
  LockFile& operator=(LockFile&& other) noexcept {
    if (this != &other) {
      close();
      handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
  }
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;
  ~LockFile() { close(); }

  enum class TryLock { taken, held_elsewhere };

  // Tries to take the exclusive lock without waiting. held_elsewhere means
  // another handle holds it; every other failure sets error.
  TryLock try_lock(std::error_code& error);

  bool is_open() const { return handle_ >= 0; }
  // Closes the handle, which releases the lock.
  void close();

 private:
  explicit LockFile(int handle) : handle_(handle) {}
  int handle_ = -1;
};

}  // namespace platform
