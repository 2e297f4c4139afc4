#pragma once
// The running process: its executable's path and its id.
#include <filesystem>
#include <optional>
#include <string>

namespace platform {

// The path of the running executable, asked of the system on the first call
// and kept for the rest of the run: a later rename of the file (as a launcher
// update does) does not change it. Call it once early at start. Nothing when
// the system cannot tell.
const std::optional<std::filesystem::path>& executable_path();

// The system's text of why executable_path() has nothing; empty when it has
// the path.
const std::string& executable_path_error();

// The id of this process.
unsigned long current_process_id();

}  // namespace platform
