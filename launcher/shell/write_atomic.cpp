#include "launcher/shell/write_atomic.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <system_error>

#include "core/unicode/unicode.h"
#include "platform/atomic_write.h"
#include "platform/exe_path.h"
#include "platform/file_ops.h"
#include "platform/remove_tree.h"

namespace olvane_launcher {
namespace {

// Taken once per call, so that no two calls of one process share a name.
std::atomic<std::uint64_t> temporary_counter{0};

IoError system_error(std::error_code code) { return IoError::from_system(code); }

// Names of one process differ by the counter, but a killed process that had
// the same id (an earlier run, or a process in another container sharing
// the folder) can have left a file of the next name: take further names.
constexpr int name_tries = 1000;

}  // namespace

std::uint64_t write_atomic_next_counter() { return temporary_counter.load(); }

std::string write_atomic_temporary_name(const std::filesystem::path& target, unsigned long process_id,
                                        unsigned long long counter) {
  std::string name = target.filename().native();
  if (name.empty() || !launcher_core::unicode::is_valid_utf8(name)) name = "file";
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

  // A name of its own beside the target, then the write and the move.
  for (int attempt = 0;; ++attempt) {
    const std::uint64_t counter = temporary_counter.fetch_add(1);
    const std::filesystem::path temporary =
        folder / write_atomic_temporary_name(target, platform::current_process_id(), counter);
    const std::error_code error = platform::write_file_atomically(target, temporary, bytes);
    if (!error) return {};
    // A leftover of a killed process held the name: it goes, and the next
    // name is tried.
    if (error == std::errc::file_exists) (void)platform::remove_file(temporary);
    if (error != std::errc::file_exists || attempt + 1 == name_tries) {
      return launcher_core::unexpected(system_error(error));
    }
  }
}

}  // namespace olvane_launcher
