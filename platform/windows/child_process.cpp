/*
 * Starts child processes with an explicit list of inherited handles, and runs one while collecting
 * its output. A captured run takes the start lock, makes its pipes and null input, hands them to
 * start_child and closes its own copies of the child's ends before the lock is released. It then
 * polls both pipes and the process until all three have ended, the limit passes or something
 * fails. start_child does not take the lock, so its callers hold it for as long as their
 * inheritable handles exist.
 */
#include "platform/windows/child_process.h"

#include <mutex>
#include <vector>

namespace platform::windows {
namespace {

std::mutex start_mutex;

// Closes its handle at the end of the scope, so every early return in run_captured releases what
// was opened so far. Null and INVALID_HANDLE_VALUE both count as holding nothing, since Windows
// calls report failure with either.
class OwnedHandle {
 public:
  OwnedHandle() = default;
  explicit OwnedHandle(HANDLE handle) : handle_(handle) {}
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  ~OwnedHandle() { reset(); }
  HANDLE get() const { return handle_; }
  // Lets a call fill in the handle. A handle already held is not closed first, so this is for an
  // empty owner.
  HANDLE* out() { return &handle_; }
  void reset() {
    if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    handle_ = nullptr;
  }

 private:
  HANDLE handle_ = nullptr;
};

}  // namespace

std::unique_lock<std::mutex> lock_child_starts() { return std::unique_lock<std::mutex>(start_mutex); }

HANDLE open_null_device(bool for_writing, std::error_code& error) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE handle = CreateFileW(L"NUL", for_writing ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              &inherit, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    error = last_error();
    return nullptr;
  }
  error.clear();
  return handle;
}

std::error_code start_child(const ChildStart& start, PROCESS_INFORMATION& started) {
  std::vector<HANDLE> handles;
  // One handle may serve two streams, such as output and error together. It is listed once,
  // because a handle list with duplicates makes CreateProcessW fail.
  for (HANDLE handle : {start.input, start.output, start.error}) {
    bool seen = false;
    for (HANDLE listed : handles) seen = seen || listed == handle;
    if (!seen) handles.push_back(handle);
  }
  SIZE_T size = 0;
  // This call is expected to fail; it only reports in size how many bytes a list with one
  // attribute needs.
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<unsigned char> storage(size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size)) return last_error();
  std::error_code error;
  // The attribute list keeps a pointer to the array, not a copy, so handles must stay alive and
  // unchanged until the list is deleted.
  if (!UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
                                 handles.size() * sizeof(HANDLE), nullptr, nullptr)) {
    error = last_error();
    DeleteProcThreadAttributeList(attributes);
    return error;
  }
  STARTUPINFOEXW info{};
  info.StartupInfo.cb = sizeof info;
  info.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  info.StartupInfo.hStdInput = start.input;
  info.StartupInfo.hStdOutput = start.output;
  info.StartupInfo.hStdError = start.error;
  info.lpAttributeList = attributes;
  // CreateProcessW may write into the command line.
  std::wstring line = start.command_line;
  started = PROCESS_INFORMATION{};
  if (!CreateProcessW(start.application.c_str(), line.data(), nullptr, nullptr, TRUE,
                      start.flags | EXTENDED_STARTUPINFO_PRESENT, nullptr,
                      start.working_folder.empty() ? nullptr : start.working_folder.c_str(), &info.StartupInfo,
                      &started)) {
    // Taken before the list is deleted, as a later call could replace the thread's last error.
    error = last_error();
  }
  DeleteProcThreadAttributeList(attributes);
  return error;
}

namespace {

// Reads what is waiting in the pipe without blocking. False once the
// writing end is closed and everything has been read.
bool drain_pipe(HANDLE pipe, std::string* into, bool& progress, std::error_code& error) {
  for (;;) {
    DWORD available = 0;
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) {
      const DWORD failure = GetLastError();
      // A broken pipe is the normal end of the stream, so it returns false without setting an
      // error.
      if (failure != ERROR_BROKEN_PIPE) error = make_error(failure);
      return false;
    }
    if (available == 0) return true;
    char buffer[8192];
    DWORD got = 0;
    // Asking for no more than is already waiting keeps ReadFile from blocking. With 10000 bytes
    // waiting, one round takes 8192 and the next 1808.
    const DWORD want = available < sizeof buffer ? available : static_cast<DWORD>(sizeof buffer);
    if (!ReadFile(pipe, buffer, want, &got, nullptr)) {
      const DWORD failure = GetLastError();
      if (failure != ERROR_BROKEN_PIPE) error = make_error(failure);
      return false;
    }
    progress = progress || got > 0;
    if (into != nullptr) into->append(buffer, got);
  }
}

}  // namespace

CapturedRun run_captured(const std::wstring& application, const std::wstring& command_line,
                         std::chrono::milliseconds limit) {
  CapturedRun run;
  // Counted from before the start, so the time spent waiting for the lock and creating the process
  // uses up the limit too.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  OwnedHandle output_read, output_write, error_read, error_write, input;
  PROCESS_INFORMATION started{};
  {
    const auto lock = lock_child_starts();
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    if (!CreatePipe(output_read.out(), output_write.out(), &inherit, 0) ||
        !CreatePipe(error_read.out(), error_write.out(), &inherit, 0)) {
      run.error = last_error();
      return run;
    }
    // The reading ends stay with the launcher.
    SetHandleInformation(output_read.get(), HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(error_read.get(), HANDLE_FLAG_INHERIT, 0);
    *input.out() = open_null_device(false, run.error);
    if (run.error) return run;
    ChildStart start;
    start.application = application;
    start.command_line = command_line;
    start.flags = CREATE_NO_WINDOW;
    start.input = input.get();
    start.output = output_write.get();
    start.error = error_write.get();
    run.error = start_child(start, started);
    // Only the child holds the writing ends now, so the pipes end with it.
    output_write.reset();
    error_write.reset();
    input.reset();
    if (run.error) return run;
  }
  OwnedHandle process(started.hProcess);
  CloseHandle(started.hThread);

  bool output_open = true;
  bool error_open = true;
  bool exited = false;
  while (!run.error) {
    bool progress = false;
    if (output_open) output_open = drain_pipe(output_read.get(), &run.output, progress, run.error);
    // Both pipes are emptied in each round even though this text is dropped: a child blocked on a
    // full error pipe would never finish its output.
    if (error_open && !run.error) error_open = drain_pipe(error_read.get(), nullptr, progress, run.error);
    if (run.error) break;
    const auto now = std::chrono::steady_clock::now();
    // The limit covers the pipes as well as the process. A grandchild that inherited a writing end
    // can keep a pipe open after the child has exited, and the run then counts as timed out.
    if (now >= deadline) {
      run.timed_out = true;
      break;
    }
    if (!exited || output_open || error_open) {
      // Waits on the process, briefly, whenever the pipes had nothing.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
      // No pause when bytes have just arrived, since more may follow at once; otherwise at most 10
      // ms, or less near the deadline: with 4 ms left, 4.
      const DWORD pause = progress ? 0 : static_cast<DWORD>(left < 10 ? left : 10);
      const DWORD waited = WaitForSingleObject(process.get(), pause);
      if (waited == WAIT_FAILED) {
        run.error = last_error();
        break;
      }
      exited = exited || waited == WAIT_OBJECT_0;
      // Exit alone does not end the loop, because output written just before it may still be in
      // the pipes.
      if (exited && !output_open && !error_open) break;
      continue;
    }
    break;
  }
  if (run.error || run.timed_out) {
    TerminateProcess(process.get(), 1);
    // Termination is only requested by the call above, so this gives the process up to five
    // seconds to be gone.
    WaitForSingleObject(process.get(), 5000);
    return run;
  }
  // Reached only after the process was seen to exit, so this is its final code.
  if (!GetExitCodeProcess(process.get(), &run.exit_code)) run.error = last_error();
  return run;
}

}  // namespace platform::windows
