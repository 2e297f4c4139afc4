/*
 * Writes content to a file in place: the file is created or emptied first, then a loop writes
 * until nothing is left or a write fails.
 */
#include "platform/whole_file.h"

#include "platform/windows/security.h"
#include "platform/windows/win_util.h"

namespace platform {

std::error_code write_whole_file(const std::filesystem::path& path, std::string_view content) {
  const std::wstring name = windows::system_path(path);
  windows::PrivateAccess access(windows::PrivateAccess::For::File);
  HANDLE handle = CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, access.attributes(),
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return windows::last_error();
  std::error_code error;
  while (!content.empty()) {
    // WriteFile takes a 32-bit count, so one call gets at most 1 GiB; 2.5 GiB takes at least three
    // calls.
    const DWORD want = content.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(content.size());
    DWORD wrote = 0;
    if (!WriteFile(handle, content.data(), want, &wrote, nullptr)) {
      error = windows::last_error();
      break;
    }
    // Without progress the loop would never end.
    if (wrote == 0) {
      error = std::make_error_code(std::errc::io_error);
      break;
    }
    content.remove_prefix(wrote);
  }
  // A failed close counts as a failed write, but does not replace an earlier error.
  if (!CloseHandle(handle) && !error) error = windows::last_error();
  return error;
}

}  // namespace platform

