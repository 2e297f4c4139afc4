#pragma once
// The stop for failures that only a broken build or a system refusing basic
// resources can cause.
#include <string_view>

namespace olvane_launcher {

// The exit code of a fatal stop.
inline constexpr int fatal_exit_code = 101;

// Writes "fatal: {text}" (and ": {detail}" when detail is not empty) to
// standard error, not through the logger, and ends the process at once with
// exit code 101.
[[noreturn]] void fatal_stop(std::string_view text, std::string_view detail = {});

}  // namespace olvane_launcher
