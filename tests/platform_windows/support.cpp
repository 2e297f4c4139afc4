/*
 * Gives the Windows platform tests a folder per test, byte-exact file access and a way to start
 * the child program. run_child finds the executable through child_program, next to the running
 * test, and blocks until it ends.
 */
#include "support.h"

#include <atomic>
#include <fstream>
#include <sstream>

#include "platform/data_dirs.h"
#include "platform/remove_tree.h"
#include "platform/windows/command_line.h"

namespace platform_test {

void TempFolder::SetUp() {
  // The process id keeps parallel test programs apart and the counter the tests within one;
  // remove_all clears what an earlier process with the same id left.
  static std::atomic<int> counter{0};
  folder = platform::temp_dir() /
           (L"olvane-platform-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(counter++));
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
}

void TempFolder::TearDown() { (void)platform::remove_tree(folder); }

std::wstring child_program() {
  wchar_t self[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
  return (std::filesystem::path(std::wstring(self, length)).parent_path() / L"platform_windows_child.exe").wstring();
}

int run_child(const std::vector<std::wstring>& args) {
  const std::wstring program = child_program();
  // Not const: CreateProcessW may write into the command line buffer.
  std::wstring line = platform::windows::build_command_line(program, args);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                      &startup, &started)) {
    return -1;
  }
  WaitForSingleObject(started.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(started.hProcess, &code);
  CloseHandle(started.hProcess);
  CloseHandle(started.hThread);
  return static_cast<int>(code);
}

bool is_inheritable(HANDLE handle) {
  DWORD flags = 0;
  // A handle that cannot be queried also gives false.
  return GetHandleInformation(handle, &flags) && (flags & HANDLE_FLAG_INHERIT) != 0;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  // A file that cannot be opened gives an empty string.
  bytes << in.rdbuf();
  return bytes.str();
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace platform_test
