#include "platform/whole_file.h"

#include <algorithm>

#include "platform/file_info.h"
#include "platform/file_reader.h"

namespace platform {
namespace {

// Small files take one small buffer; large ones (an install state of 100,000
// files is some 15 MB) are read in pieces that double, so a few reads do.
constexpr std::size_t first_piece = 16 << 10;

}  // namespace

std::error_code read_whole_file(const std::filesystem::path& path, std::string& content, std::size_t limit) {
  content.clear();
  std::error_code error;
  FileReader file = FileReader::open(path, error);
  if (error) return error;
  // One byte past the limit tells a longer file from one that fits.
  const std::size_t most = limit < std::numeric_limits<std::size_t>::max() ? limit + 1 : limit;
  // A buffer of the file's size and one byte, so that a large file is read
  // without copies and its end is seen by the next read; a file that grows
  // meanwhile still doubles the buffer.
  std::error_code unsized;
  const FileInfo info = file_info(path, Links::Follow, unsized);
  if (!unsized && info.is_regular && info.size < most) content.resize(static_cast<std::size_t>(info.size) + 1);
  std::size_t used = 0;
  while (used < most) {
    if (used == content.size()) content.resize(std::min(std::max(content.size() * 2, first_piece), most));
    const std::size_t got = file.read_some(content.data() + used, content.size() - used, error);
    if (error) {
      content.clear();
      return error;
    }
    if (got == 0) break;
    used += got;
  }
  content.resize(used);
  if (used > limit) {
    content.clear();
    return std::make_error_code(std::errc::file_too_large);
  }
  return {};
}

}  // namespace platform
