// A child process for the Windows platform tests. Its first argument names
// what it does; what it finds goes into a file, since its standard streams
// may be the null device.
#include "platform/file_lock.h"
#include "platform/windows/win_util.h"

#include <shellapi.h>

#include <cstdlib>
#include <string>

namespace {

using platform::windows::to_utf8;

void write_file(const wchar_t* path, const std::string& text) {
  HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) std::exit(90);
  DWORD wrote = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &wrote, nullptr);
  CloseHandle(file);
}

const char* stream_kind(DWORD which) {
  HANDLE handle = GetStdHandle(which);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return "none";
  switch (GetFileType(handle)) {
    case FILE_TYPE_CHAR: return "char";
    case FILE_TYPE_PIPE: return "pipe";
    case FILE_TYPE_DISK: return "disk";
    default: return "other";
  }
}

}  // namespace

int main() {
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
  if (argv == nullptr || count < 2) return 99;
  const std::wstring mode = argv[1];

  // args OUT ARG...: every argument after OUT, each followed by a NUL.
  if (mode == L"args" && count >= 3) {
    std::string text;
    for (int i = 3; i < count; ++i) text += to_utf8(argv[i]) + '\0';
    write_file(argv[2], text);
    return 0;
  }
  // handles OUT VALUE...: 1 or 0 per handle value (does this process have
  // it), then the kinds of the three standard streams, whether there is a
  // console, and the current folder.
  if (mode == L"handles" && count >= 3) {
    std::string text;
    for (int i = 3; i < count; ++i) {
      const auto value = static_cast<std::intptr_t>(std::wcstoll(argv[i], nullptr, 10));
      DWORD flags = 0;
      text += GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags) ? "1 " : "0 ";
    }
    text += stream_kind(STD_INPUT_HANDLE);
    text += ' ';
    text += stream_kind(STD_OUTPUT_HANDLE);
    text += ' ';
    text += stream_kind(STD_ERROR_HANDLE);
    text += GetConsoleWindow() != nullptr || GetConsoleCP() != 0 ? " console " : " no-console ";
    wchar_t folder[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, folder);
    text += to_utf8(folder);
    write_file(argv[2], text);
    return 0;
  }
  // lock PATH: exit 0 when the lock was taken, 1 when held elsewhere, 2 on
  // an error. hold PATH MARKER: take it, write MARKER, then sleep.
  if ((mode == L"lock" && count == 3) || (mode == L"hold" && count == 4)) {
    std::error_code error;
    platform::LockFile lock = platform::LockFile::open(argv[2], error);
    if (error) return 2;
    const auto outcome = lock.try_lock(error);
    if (error) return 2;
    if (outcome != platform::LockFile::TryLock::taken) return 1;
    if (mode == L"lock") return 0;
    write_file(argv[3], "locked");
    Sleep(60000);
    return 0;
  }
  // sleep MS
  if (mode == L"sleep" && count == 3) {
    Sleep(static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10)));
    return 0;
  }
  // print CODE TEXT ERRBYTES: TEXT on standard output after ERRBYTES bytes
  // on standard error (more than a pipe holds, so a reader that leaves the
  // error stream alone stalls), then exit with CODE.
  if (mode == L"print" && count == 5) {
    const std::string filler(std::wcstoul(argv[4], nullptr, 10), 'e');
    DWORD wrote = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), filler.data(), static_cast<DWORD>(filler.size()), &wrote, nullptr);
    const std::string text = to_utf8(argv[3]);
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &wrote, nullptr);
    return static_cast<int>(std::wcstoul(argv[2], nullptr, 0));
  }
  return 98;
}
