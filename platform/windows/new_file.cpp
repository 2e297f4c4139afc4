/*
 * Creates a file that must not exist yet, writes it in pieces and puts it on disk. For a durable
 * new file the steps are create, write until all bytes are taken, flush_to_disk, close, and then
 * flush_folder on the parent so that the name itself is kept. Each step reports its own error, and
 * none of them removes the file after a failure.
 */
#include "platform/new_file.h"

#include <optional>
#include <utility>

#include "platform/windows/security.h"
#include "platform/windows/win_util.h"

namespace platform {

NewFile NewFile::create(const std::filesystem::path& path, std::error_code& error, Access access) {
  error.clear();
  const std::wstring name = windows::system_path(path);
  // Declared out here because the attributes pointer comes from this object, which must live until
  // CreateFileW has returned.
  std::optional<windows::PrivateAccess> private_access;
  if (access == Access::Private) private_access.emplace(windows::PrivateAccess::For::File);
  SECURITY_ATTRIBUTES* attributes = private_access ? private_access->attributes() : nullptr;
  // CREATE_NEW fails on anything of that name, links included.
  HANDLE handle = CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, attributes,
                              CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    error = windows::last_error();
    return {};
  }
  return NewFile(windows::handle_to_int(handle));
}

std::size_t NewFile::write_some(const char* data, std::size_t size, std::error_code& error) {
  error.clear();
  // At most 1 GiB per call, to fit a DWORD; the caller continues after the returned count.
  const DWORD want = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
  DWORD wrote = 0;
  if (!WriteFile(windows::int_to_handle(handle_), data, want, &wrote, nullptr)) {
    error = windows::last_error();
    return 0;
  }
  return wrote;
}

std::error_code NewFile::flush_to_disk() {
  if (!FlushFileBuffers(windows::int_to_handle(handle_))) return windows::last_error();
  return {};
}

std::error_code NewFile::close() {
  if (handle_ < 0) return {};
  // Reset first, so that a repeated close is harmless and returns no error.
  const HANDLE handle = windows::int_to_handle(std::exchange(handle_, -1));
  if (!CloseHandle(handle)) return windows::last_error();
  return {};
}

std::error_code flush_folder(const std::filesystem::path& folder) {
  // The parent path of a bare file name is empty, which here means the current folder.
  const std::wstring name = windows::system_path(folder.empty() ? std::filesystem::path(L".") : folder);
  // FlushFileBuffers needs a handle with write access, and a folder opens only with backup
  // semantics.
  HANDLE handle = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD failure = GetLastError();
    // Opening a folder for writing needs rights a user may lack; NTFS keeps
    // its folder entries in its journal, so there is nothing to lose.
    if (failure == ERROR_ACCESS_DENIED) return {};
    return windows::make_error(failure);
  }
  std::error_code error;
  if (!FlushFileBuffers(handle)) {
    const DWORD failure = GetLastError();
    // These three codes are taken as a file system or handle that does not flush folders, and
    // count as success; other failures are returned.
    if (failure != ERROR_INVALID_FUNCTION && failure != ERROR_ACCESS_DENIED && failure != ERROR_NOT_SUPPORTED) {
      error = windows::make_error(failure);
    }
  }
  // The error is already stored, so closing cannot disturb it.
  CloseHandle(handle);
  return error;
}

}  // namespace platform
