#pragma once
// A byte count as the user reads it, in messages and the status line.
#include <cstdint>
#include <string>

namespace launcher_core {

// "{n} B" below 1024, else KB, MB, GB or TB (powers of 1024): one decimal
// below 10 ("1.2 KB"), whole numbers from 10 on ("118 MB").
std::string format_size(std::uint64_t bytes);

}  // namespace launcher_core
