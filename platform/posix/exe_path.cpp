/*
 * Resolves the path of the running program once, through the /proc/self/exe link, and keeps either
 * the path or an error text. Both path accessors return references into that one static result, so
 * the references stay usable while the process runs.
 */
#include "platform/exe_path.h"

#include <system_error>

#include <unistd.h>

namespace platform {

namespace {

struct Found {
  std::optional<std::filesystem::path> path;
  std::string error;
};

const Found& found() {
  // A function-local static is initialised once, even when several threads make the first call
  // together.
  static const Found once = [] {
    Found result;
    std::error_code error;
    std::filesystem::path read = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
      result.error = error.message();
    } else if (read.empty()) {
      result.error = "the system gave an empty path";
    } else {
      result.path = std::move(read);
    }
    return result;
  }();
  return once;
}

}  // namespace

const std::optional<std::filesystem::path>& executable_path() { return found().path; }

const std::string& executable_path_error() { return found().error; }

unsigned long current_process_id() { return static_cast<unsigned long>(::getpid()); }

}  // namespace platform
