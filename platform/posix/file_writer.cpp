/*
 * Writes a file through a POSIX descriptor kept in handle_, which open obtains and close gives up.
 * write_all loops until the system has taken the whole buffer, and flush_to_disk then waits for
 * the written data to reach the device. Failures come back as error codes built from errno.
 */
#include "platform/file_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace platform {

FileWriter FileWriter::open(const std::filesystem::path& path, Mode mode, std::error_code& error) {
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (mode == Mode::Append ? O_APPEND : O_TRUNC);
  int handle;
  do {
    handle = ::open(path.c_str(), flags, 0644);
  } while (handle < 0 && errno == EINTR);
  if (handle < 0) {
    error = std::error_code(errno, std::generic_category());
    return FileWriter();
  }
  error.clear();
  return FileWriter(handle);
}

std::error_code FileWriter::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(handle_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::error_code(errno, std::generic_category());
    }
    // A zero count for a non-empty buffer would keep this loop turning without progress, so it
    // ends as a full disk.
    if (n == 0) return std::make_error_code(std::errc::no_space_on_device);
    // The system may take less than asked: after 4,096 of 10,000 bytes, the next round starts at
    // byte 4,096 with 5,904 left.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::error_code FileWriter::set_direct(bool on) {
  const int flags = ::fcntl(handle_, F_GETFL);
  if (flags < 0) return std::error_code(errno, std::generic_category());
  const int wanted = on ? (flags | O_DIRECT) : (flags & ~O_DIRECT);
  if (wanted != flags && ::fcntl(handle_, F_SETFL, wanted) != 0) return std::error_code(errno, std::generic_category());
  return {};
}

std::error_code FileWriter::flush_to_disk() {
  if (::fdatasync(handle_) != 0) return std::error_code(errno, std::generic_category());
  return {};
}

std::error_code FileWriter::close() {
  if (handle_ < 0) return {};
  // handle_ is -1 before the system call, so a second close does nothing and cannot hit a reused
  // descriptor number.
  const int handle = std::exchange(handle_, -1);
  if (::close(handle) != 0 && errno != EINTR) return std::error_code(errno, std::generic_category());
  return {};
}

}  // namespace platform
