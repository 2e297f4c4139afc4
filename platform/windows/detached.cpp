#include "platform/detached.h"

#include "platform/error.h"
#include "platform/windows/child_process.h"
#include "platform/windows/command_line.h"
#include "platform/windows/full_path_name.h"

namespace platform {
namespace {

DetachedStart failed(std::string text) {
  DetachedStart start;
  start.error = std::move(text);
  return start;
}

DetachedStart failed(const std::error_code& error) { return failed(error_text(error.value())); }

}  // namespace

DetachedStart start_detached(const std::string& program, const std::vector<std::string>& args,
                             const std::string& working_folder) {
  const std::error_code not_unicode = windows::make_error(ERROR_NO_UNICODE_TRANSLATION);
  const auto wide_program = windows::to_wide(program);
  const auto wide_folder = windows::to_wide(working_folder);
  if (!wide_program || !wide_folder) return failed(not_unicode);
  std::vector<std::wstring> wide_args;
  wide_args.reserve(args.size());
  for (const std::string& arg : args) {
    auto wide = windows::to_wide(arg);
    if (!wide) return failed(not_unicode);
    // A command line is one text: a NUL would cut it short.
    if (wide->find(L'\0') != std::wstring::npos) return failed(windows::make_error(ERROR_INVALID_PARAMETER));
    wide_args.push_back(std::move(*wide));
  }
  // The program's own absolute path as the application name: no search of
  // the launcher's folder, the current folder or PATH, and no guessing where
  // a name with blanks ends.
  std::error_code error;
  const std::wstring application = windows::full_path_name(*wide_program, error);
  if (error) return failed(error);
  if (auto problem = windows::batch_argument_problem(application, wide_args)) return failed(*problem);

  DetachedStart start;
  PROCESS_INFORMATION started{};
  {
    const auto lock = windows::lock_child_starts();
    HANDLE input = windows::open_null_device(false, error);
    if (error) return failed(error);
    HANDLE output = windows::open_null_device(true, error);
    if (error) {
      CloseHandle(input);
      return failed(error);
    }
    HANDLE errors = windows::open_null_device(true, error);
    if (error) {
      CloseHandle(input);
      CloseHandle(output);
      return failed(error);
    }
    windows::ChildStart child;
    child.application = application;
    child.command_line = windows::build_command_line(application, wide_args);
    child.working_folder = *wide_folder;
    // A process group of its own (the launcher's Ctrl+C never reaches it) and
    // no console of the launcher's.
    child.flags = DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP;
    child.input = input;
    child.output = output;
    child.error = errors;
    error = windows::start_child(child, started);
    CloseHandle(input);
    CloseHandle(output);
    CloseHandle(errors);
  }
  if (error) return failed(error);
  CloseHandle(started.hThread);
  start.ok = true;
  start.process.pid = static_cast<int>(started.dwProcessId);
  // The process handle is signalled once the process has ended; whoever
  // waits on it owns it and closes it.
  start.process.end_handle = windows::handle_to_int(started.hProcess);
  return start;
}

void collect_ended(const DetachedProcess&) {
  // Windows keeps nothing of an ended process but its handle, which is the
  // end handle's owner's to close.
}

void wait_ended(const DetachedProcess& process) {
  if (process.end_handle < 0) return;
  // Waiting takes the place of an end handle's watcher here, so the process
  // handle is released with the wait: collecting is all that is left of it.
  const HANDLE handle = windows::int_to_handle(process.end_handle);
  WaitForSingleObject(handle, INFINITE);
  CloseHandle(handle);
}

}  // namespace platform
