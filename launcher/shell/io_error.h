#pragma once
// The error of a file or socket step: the system's error, or a text of our own.
#include <string>
#include <system_error>

namespace olvane_launcher {

struct IoError {
  // The system's error; empty for errors of our own ("no folder").
  std::error_code code;
  // The text to log or show: the system's message for system errors.
  std::string message;

  static IoError from_system(std::error_code code) { return {code, code.message()}; }
  static IoError other(std::string message) { return {{}, std::move(message)}; }
};

}  // namespace olvane_launcher
