#pragma once
// Replacing a file's whole content so that readers never see half of it.
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "core/common/expected.h"
#include "launcher/shell/io_error.h"

namespace olvane_launcher {

// Writes `bytes` to a new temporary file beside `target`
// (".{file name}.{process id}.{n}", readable by this user only), flushes it to
// the disk and renames it over `target`. Missing parent folders are created
// first. A temporary name that is taken already (left by a killed process
// that had this process id) is removed and the next name tried. On failure the error is the failing step's, unchanged (the system's
// message, or "no folder" for a path without a parent folder), the target
// keeps its old content and the temporary file is removed. Synchronous;
// callers that need an order between writes of one file hold their own lock.
launcher_core::Expected<void, IoError> write_atomic(const std::filesystem::path& target, std::string_view bytes);

// The temporary file's name for a target file name and a counter value:
// ".{file name}.{process id}.{n}", with "file" for a missing file name or one
// that is not valid UTF-8.
std::string write_atomic_temporary_name(const std::filesystem::path& target, unsigned long process_id,
                                        unsigned long long counter);

// The counter value the next write takes (for tests that lay leftovers in
// its way).
std::uint64_t write_atomic_next_counter();

}  // namespace olvane_launcher
