#pragma once
// Starting a program detached from the launcher: in a session (and process
// group) of its own, with the null device as its standard input, output and
// error and no other descriptor of the launcher, in a given working folder and
// with the launcher's environment. It outlives the launcher.
#include <string>
#include <vector>

namespace platform {

struct DetachedProcess {
  int pid = -1;
  // A descriptor that becomes readable once the process has ended (a pidfd
  // on Linux), or -1 when the system offers none; close-on-exec.
  int end_handle = -1;
};

struct DetachedStart {
  bool ok = false;
  DetachedProcess process;
  // The system's error text when ok is false (no such file, not executable...).
  std::string error;
};

// Starts program with args (argv[0] is the program itself, args follow one
// entry each, no shell) in working_folder.
DetachedStart start_detached(const std::string& program, const std::vector<std::string>& args,
                             const std::string& working_folder);

// Collects an ended process without waiting (reaps it); safe to call once its
// end_handle became readable. Does not close end_handle.
void collect_ended(const DetachedProcess& process);

// Blocks until the process has ended, collects it and closes its end handle
// (the wait takes the place of the end handle's watcher); a failure of the
// wait counts as the end.
void wait_ended(const DetachedProcess& process);

}  // namespace platform
