#pragma once
// The running processes' executables, as full paths.
#include <string>
#include <vector>

namespace platform {

struct ProcessListing {
  bool ok = false;
  // One full executable path per process, in the order the system gave them.
  std::vector<std::string> paths;
  // The failure's text when ok is false.
  std::string error;
};

// Lists the executable path of every running process whose executable can be
// read. Processes that cannot be looked at (another user's, kernel threads,
// one that ended meanwhile) are left out; only a failure to read the process
// table at all is a failure. Blocks while it reads.
ProcessListing list_process_executables();

}  // namespace platform
