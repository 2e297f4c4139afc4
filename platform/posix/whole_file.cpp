/*
 * Writes the whole content by looping over partial writes, and once the file is open closes the
 * descriptor on every way out.
 */
#include "platform/whole_file.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace platform {
namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

}  // namespace

std::error_code write_whole_file(const std::filesystem::path& path, std::string_view content) {
  const int handle = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (handle < 0) return last_error();
  std::error_code error;
  while (!content.empty()) {
    const ssize_t count = ::write(handle, content.data(), content.size());
    if (count < 0) {
      if (errno == EINTR) continue;
      error = last_error();
      break;
    }
    // A write that takes nothing would otherwise repeat forever.
    if (count == 0) {
      error = std::make_error_code(std::errc::io_error);
      break;
    }
    content.remove_prefix(static_cast<std::size_t>(count));
  }
  // A failed close is reported only when no write error came first.
  if (::close(handle) != 0 && !error && errno != EINTR) error = last_error();
  return error;
}

}  // namespace platform
