/*
 * Reads a file from front to back through a handle that the reader owns and its destructor closes.
 * Each read continues where the last one ended, because the system keeps the position with the
 * handle.
 */
#include "platform/file_reader.h"

#include <utility>

#include "platform/windows/win_util.h"

namespace platform {

FileReader FileReader::open(const std::filesystem::path& path, std::error_code& error) {
  error.clear();
  const std::wstring name = windows::system_path(path);
  HANDLE handle = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    error = windows::last_error();
    return FileReader();
  }
  return FileReader(windows::handle_to_int(handle));
}

FileReader::~FileReader() {
  if (handle_ >= 0) CloseHandle(windows::int_to_handle(handle_));
}

std::size_t FileReader::read_some(char* data, std::size_t size, std::error_code& error) {
  error.clear();
  // At most 1 GiB per call, so that the size fits a DWORD; a larger request comes back short and
  // the caller must ask again.
  const DWORD want = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
  DWORD got = 0;
  if (!ReadFile(windows::int_to_handle(handle_), data, want, &got, nullptr)) {
    // The end of the file is a count of 0 with no error set.
    if (GetLastError() == ERROR_HANDLE_EOF) return 0;
    error = windows::last_error();
    return 0;
  }
  return got;
}

}  // namespace platform
