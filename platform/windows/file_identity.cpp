/*
 * Describes a regular file by volume, file index, size and two times, all read through one handle
 * so that they belong to the same file even if the path is renamed meanwhile. Errors return an
 * empty identity, and error is cleared only once every check has passed.
 */
#include "platform/file_identity.h"

#include "platform/windows/file_facts.h"

namespace platform {

FileIdentity file_identity(const std::filesystem::path& path, std::error_code& error) {
  const std::wstring name = windows::system_path(path);
  // Attributes only: never in the way of a writer or of a rename.
  HANDLE handle = CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0,
                              nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    error = windows::last_error();
    return {};
  }
  BY_HANDLE_FILE_INFORMATION info{};
  FILE_BASIC_INFO basic{};
  // Two queries are needed: the first gives index, size and last write time, while the change time
  // comes only from FileBasicInfo.
  const bool read = GetFileInformationByHandle(handle, &info) &&
                    GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic);
  if (!read) {
    // Fetched before CloseHandle, which could replace the thread's last error.
    error = windows::last_error();
    CloseHandle(handle);
    return {};
  }
  const bool plain = GetFileType(handle) == FILE_TYPE_DISK && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  CloseHandle(handle);
  if (!plain) {
    error = std::make_error_code(std::errc::invalid_argument);
    return {};
  }
  error.clear();
  FileIdentity identity;
  identity.volume = info.dwVolumeSerialNumber;
  // The system gives 64-bit values as two halves: high 1 and low 2 make 4,294,967,298.
  identity.file = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  identity.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  windows::unix_time_of(info.ftLastWriteTime, identity.modified_seconds, identity.modified_nanoseconds);
  FILETIME changed;
  // ChangeTime counts the same 100 ns units as a FILETIME, so splitting it into halves is the
  // whole conversion.
  changed.dwLowDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(basic.ChangeTime.QuadPart) & 0xffffffffu);
  changed.dwHighDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(basic.ChangeTime.QuadPart) >> 32);
  windows::unix_time_of(changed, identity.changed_seconds, identity.changed_nanoseconds);
  return identity;
}

}  // namespace platform
