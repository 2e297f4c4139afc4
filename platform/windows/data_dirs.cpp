/*
 * Finds the local application data folder and the temporary folder, and creates a data folder.
 * Creation is tried first and an existing folder is looked at only when that fails, so there is no
 * gap between a check and the creation. What is then accepted depends on the caller's ExistingDir
 * value.
 */
#include "platform/data_dirs.h"

#include "platform/windows/security.h"
#include "platform/windows/win_util.h"

#include <knownfolders.h>
#include <shlobj.h>

namespace platform {

std::optional<std::filesystem::path> local_app_data_dir() {
  wchar_t* folder = nullptr;
  const HRESULT result = SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &folder);
  std::optional<std::filesystem::path> path;
  if (SUCCEEDED(result) && folder != nullptr && folder[0] != L'\0') path = std::filesystem::path(folder);
  // The buffer is freed whether or not the call succeeded; CoTaskMemFree accepts null.
  CoTaskMemFree(folder);
  return path;
}

std::filesystem::path temp_dir() {
  std::wstring buffer(MAX_PATH + 1, L'\0');
  DWORD length = GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
  // When the buffer is too small, the result is the size needed, including the final null; on
  // success it is the length without it. A larger value therefore means growing the buffer and
  // asking again.
  if (length > buffer.size()) {
    buffer.resize(length);
    length = GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
  }
  if (length == 0 || length > buffer.size()) {
    // No usable setting: the Windows folder's Temp, as the system does.
    wchar_t windows_folder[MAX_PATH];
    const UINT got = GetWindowsDirectoryW(windows_folder, MAX_PATH);
    if (got == 0 || got >= MAX_PATH) return std::filesystem::path(L"C:\\Windows\\Temp");
    return std::filesystem::path(windows_folder) / L"Temp";
  }
  buffer.resize(length);
  while (buffer.size() > 3 && buffer.back() == L'\\') buffer.pop_back();
  return std::filesystem::path(buffer);
}

std::error_code create_data_dir(const std::filesystem::path& dir, ExistingDir existing) {
  std::error_code error;
  const std::filesystem::path parent = dir.parent_path();
  // Missing parents are made with default access; the private attributes go to the last folder
  // alone.
  if (!parent.empty() && parent != dir && parent != dir.root_path()) {
    std::filesystem::create_directories(parent, error);
    if (error) return error;
  }
  const std::wstring path = windows::system_path(dir);
  windows::PrivateAccess access(windows::PrivateAccess::For::Folder);
  if (CreateDirectoryW(path.c_str(), access.attributes())) return {};
  const DWORD failure = GetLastError();
  if (failure != ERROR_ALREADY_EXISTS) return windows::make_error(failure);

  if (existing == ExistingDir::any) {
    // Whatever stands there must be a folder (a link to one included).
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      // This still holds ERROR_ALREADY_EXISTS, which is how a plain file in the folder's place is
      // reported.
      return windows::make_error(failure);
    }
    return {};
  }
  // The folder itself, not what a link or junction in its place points to.
  HANDLE handle = CreateFileW(path.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return windows::last_error();
  BY_HANDLE_FILE_INFORMATION info{};
  // These checks ask the open handle and not the path, so they all judge the same object even if
  // the name is given to another meanwhile.
  if (!GetFileInformationByHandle(handle, &info)) {
    error = windows::last_error();
  } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    // A link, even to a private folder, can be changed by whoever owns the
    // folder it lies in.
    error = std::make_error_code(std::errc::permission_denied);
  } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    error = windows::make_error(failure);
  } else {
    error = windows::check_private_to_user(handle);
  }
  CloseHandle(handle);
  return error;
}

}  // namespace platform
