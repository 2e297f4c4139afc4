#include "platform/file_lock.h"

#include <utility>

#include "platform/windows/security.h"
#include "platform/windows/win_util.h"

namespace platform {

LockFile LockFile::open(const std::filesystem::path& path, std::error_code& error) {
  error.clear();
  const std::wstring name = windows::system_path(path);
  windows::PrivateAccess access(windows::PrivateAccess::For::File);
  // Others may open, rename or delete the file; only the lock is exclusive.
  HANDLE handle = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, access.attributes(), OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    error = windows::last_error();
    return {};
  }
  return LockFile(windows::handle_to_int(handle));
}

LockFile::TryLock LockFile::try_lock(std::error_code& error) {
  error.clear();
  OVERLAPPED from_start{};
  // The whole file, as far as it may ever grow.
  if (LockFileEx(windows::int_to_handle(handle_), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                 MAXDWORD, &from_start)) {
    return TryLock::taken;
  }
  const DWORD failure = GetLastError();
  if (failure == ERROR_LOCK_VIOLATION || failure == ERROR_IO_PENDING) return TryLock::held_elsewhere;
  error = windows::make_error(failure);
  return TryLock::held_elsewhere;
}

void LockFile::close() {
  if (handle_ >= 0) {
    // Closing the handle releases its lock.
    CloseHandle(windows::int_to_handle(handle_));
    handle_ = -1;
  }
}

}  // namespace platform
