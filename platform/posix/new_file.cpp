/*
 * Creates a file that must not exist yet, writes it in steps and flushes it to disk. A separate
 * function flushes a folder, which is what makes a new or renamed entry in it durable.
 */
#include "platform/new_file.h"

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace platform {
namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

}  // namespace

NewFile NewFile::create(const std::filesystem::path& path, std::error_code& error, Access access) {
  error.clear();
  const mode_t mode = access == Access::Private ? 0600 : 0644;
  // O_EXCL fails with EEXIST when the name is taken, even by a dangling link, so nothing existing
  // is overwritten.
  const int handle = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (handle < 0) {
    error = last_error();
    return {};
  }
  return NewFile(handle);
}

// May write fewer bytes than given; the caller continues from the returned count.
std::size_t NewFile::write_some(const char* data, std::size_t size, std::error_code& error) {
  error.clear();
  const ssize_t count = ::write(handle_, data, size);
  if (count < 0) {
    error = last_error();
    return 0;
  }
  return static_cast<std::size_t>(count);
}

std::error_code NewFile::flush_to_disk() {
  if (::fsync(handle_) != 0) return last_error();
  return {};
}

std::error_code NewFile::close() {
  if (handle_ < 0) return {};
  const int handle = std::exchange(handle_, -1);
  // The handle is gone even when close reports an error; never retry it.
  if (::close(handle) != 0 && errno != EINTR) return last_error();
  return {};
}

std::error_code flush_folder(const std::filesystem::path& folder) {
  // An empty path, as parent_path gives for a bare file name, stands for the current folder.
  const int handle = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (handle < 0) return last_error();
  std::error_code error;
  if (::fsync(handle) != 0) error = last_error();
  ::close(handle);
  return error;
}

}  // namespace platform
