#include "launcher/shell/write_atomic.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <system_error>

#include "platform/exe_path.h"
#include "platform/new_file.h"
#include "platform/file_ops.h"
#include "platform/remove_tree.h"

namespace olvane_launcher {
namespace {

// Taken once per call, so that no two calls of one process share a name.
std::atomic<std::uint64_t> temporary_counter{0};

bool valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    std::size_t length;
    std::uint32_t code;
    if (byte < 0x80) {
      ++i;
      continue;
    } else if ((byte & 0xE0) == 0xC0) {
      length = 2;
      code = byte & 0x1F;
    } else if ((byte & 0xF0) == 0xE0) {
      length = 3;
      code = byte & 0x0F;
    } else if ((byte & 0xF8) == 0xF0) {
      length = 4;
      code = byte & 0x07;
    } else {
      return false;
    }
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    static constexpr std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

IoError system_error(std::error_code code) { return IoError::from_system(code); }

// The outcome of steps 4 to 8, and whether the create met a file of that name.
struct Attempt {
  std::error_code error;
  bool name_taken = false;  // the create found a file of that name
};

// Creates, writes, flushes, closes and renames the temporary file. The caller cleans up.
Attempt write_and_move(const std::filesystem::path& temporary, const std::filesystem::path& target,
                       std::string_view bytes, IoError& failure) {
  std::error_code error;
  platform::NewFile file = platform::NewFile::create(temporary, error);
  if (error) return {error, error == std::errc::file_exists};
  const char* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const std::size_t written = file.write_some(data, left, error);
    if (error) {
      if (error == std::errc::interrupted) continue;
      return {error};
    }
    if (written == 0) {
      failure = IoError::other("failed to write whole buffer");
      return {std::make_error_code(std::errc::io_error)};
    }
    data += written;
    left -= written;
  }
  if ((error = file.flush_to_disk())) return {error};
  if ((error = file.close())) return {error};
  return {platform::rename_path(temporary, target)};
}

// Names of one process differ by the counter, but a killed process that had
// the same id (an earlier run, or a process in another container sharing
// the folder) can have left a file of the next name: take further names.
constexpr int name_tries = 1000;

}  // namespace

std::uint64_t write_atomic_next_counter() { return temporary_counter.load(); }

std::string write_atomic_temporary_name(const std::filesystem::path& target, unsigned long process_id,
                                        unsigned long long counter) {
  std::string name = target.filename().native();
  if (name.empty() || !valid_utf8(name)) name = "file";
  return "." + name + "." + std::to_string(process_id) + "." + std::to_string(counter);
}

launcher_core::Expected<void, IoError> write_atomic(const std::filesystem::path& target, std::string_view bytes) {
  // The folder that takes the file; a bare file name means the current one.
  if (target.empty() || target == target.root_path()) return launcher_core::unexpected(IoError::other("no folder"));
  const std::filesystem::path folder = target.parent_path();

  // Every missing folder up to it.
  if (!folder.empty()) {
    if (const std::error_code error = platform::create_folders(folder)) {
      return launcher_core::unexpected(system_error(error));
    }
  }

  // A name of its own beside the target, then the write and the move; on
  // failure the temporary file goes (also when it was never made: the open may have
  // failed on a leftover of that name).
  for (int attempt = 0;; ++attempt) {
    const std::uint64_t counter = temporary_counter.fetch_add(1);
    const std::filesystem::path temporary =
        folder / write_atomic_temporary_name(target, platform::current_process_id(), counter);
    IoError failure;
    const Attempt result = write_and_move(temporary, target, bytes, failure);
    if (!result.error) break;
    (void)platform::remove_file(temporary);
    if (result.name_taken && attempt + 1 < name_tries) continue;
    if (failure.message.empty()) failure = system_error(result.error);
    return launcher_core::unexpected(std::move(failure));
  }

  // Make the rename itself durable; the file is in place either way.
  (void)platform::flush_folder(folder);
  return {};
}

}  // namespace olvane_launcher
