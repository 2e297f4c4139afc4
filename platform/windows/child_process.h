#pragma once
// Starting child processes that receive exactly their three standard
// handles and nothing else of the launcher (no lock file, listener socket or
// pipe of another child), and running one with its output captured.
#include <chrono>
#include <mutex>
#include <string>
#include <system_error>

#include "platform/windows/win_util.h"

namespace platform::windows {

// Held while inheritable handles for one start exist, so that two starts of
// the launcher never hand each other's handles on (a pipe kept open by an
// unrelated child would never end).
std::unique_lock<std::mutex> lock_child_starts();

// The null device, as an inheritable handle for a child's standard stream.
HANDLE open_null_device(bool for_writing, std::error_code& error);

struct ChildStart {
  std::wstring application;   // the program's absolute path: no search
  std::wstring command_line;  // program name first, as the program reads it
  std::wstring working_folder;  // empty: the launcher's
  DWORD flags = 0;            // creation flags besides EXTENDED_STARTUPINFO_PRESENT
  HANDLE input = nullptr;     // inheritable handles for the standard streams
  HANDLE output = nullptr;
  HANDLE error = nullptr;
};

// CreateProcessW with a PROC_THREAD_ATTRIBUTE_HANDLE_LIST that holds only the
// three standard handles, so no other inheritable handle reaches the child.
// The caller closes both handles of `started`.
std::error_code start_child(const ChildStart& start, PROCESS_INFORMATION& started);

struct CapturedRun {
  std::error_code error;  // the start, a wait or a read failed
  bool timed_out = false;  // killed at the time limit
  DWORD exit_code = 0;
  std::string output;  // standard output's bytes; standard error is read and dropped
};

// Starts the program without a window (CREATE_NO_WINDOW), the null device as
// its input and pipes for its output and error, reads both to their end and
// waits for its exit, all within `limit`. The child is killed whenever this
// returns before it has exited.
CapturedRun run_captured(const std::wstring& application, const std::wstring& command_line,
                         std::chrono::milliseconds limit);

}  // namespace platform::windows
