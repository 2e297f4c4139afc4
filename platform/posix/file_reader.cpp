/*
 * Reads a file through a descriptor that the FileReader owns: open hands it over, read_some draws
 * from it, and the destructor closes it.
 */
#include "platform/file_reader.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <utility>

namespace platform {

FileReader FileReader::open(const std::filesystem::path& path, std::error_code& error) {
  error.clear();
  int handle;
  do {
    handle = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (handle < 0 && errno == EINTR);
  if (handle < 0) {
    error = std::error_code(errno, std::system_category());
    return FileReader();
  }
  return FileReader(handle);
}

FileReader::~FileReader() {
  if (handle_ >= 0) ::close(handle_);
}

// May deliver fewer bytes than asked for. For a nonzero size, 0 with a clear `error` means end of
// file, while 0 with `error` set means the read failed.
std::size_t FileReader::read_some(char* data, std::size_t size, std::error_code& error) {
  error.clear();
  while (true) {
    const ssize_t got = ::read(handle_, data, size);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno == EINTR) continue;
    error = std::error_code(errno, std::system_category());
    return 0;
  }
}

}  // namespace platform
