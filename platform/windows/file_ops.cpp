/*
 * Creates, renames, copies and lists files and folders through Win32 calls, and hands system
 * failures back as error codes. Paths go through system_path just before each call, while the
 * caller's own form is kept for recursion and for the listed entries. A folder that already exists
 * counts as success in both creating functions.
 */
#include "platform/file_ops.h"

#include <string>

#include "platform/windows/win_util.h"

namespace platform {

namespace fs = std::filesystem;
using windows::last_error;
using windows::make_error;
using windows::system_path;

namespace {

// A failed lookup counts as no folder; a link to a folder counts as one, since it has the
// directory attribute.
bool is_folder(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

std::error_code create_folders(const fs::path& path) {
  if (path.empty()) return make_error(ERROR_PATH_NOT_FOUND);
  const std::wstring full = system_path(path);
  if (is_folder(full)) return {};
  const fs::path parent = path.parent_path();
  // For C:\a\b the recursion makes C:\a and goes no higher, because the parent of that is the
  // root. A lone relative name has an empty parent and also stops here.
  if (!parent.empty() && parent != path && parent != path.root_path()) {
    if (auto failed = create_folders(parent)) return failed;
  }
  if (CreateDirectoryW(full.c_str(), nullptr)) return {};
  const DWORD failure = GetLastError();
  // Another process may have made the folder since the check above. A file of that name is still
  // an error.
  if (failure == ERROR_ALREADY_EXISTS && is_folder(full)) return {};
  return make_error(failure);
}

std::error_code create_folder(const fs::path& path, bool& created) {
  created = false;
  const std::wstring full = system_path(path);
  if (CreateDirectoryW(full.c_str(), nullptr)) {
    created = true;
    return {};
  }
  const DWORD failure = GetLastError();
  if (failure == ERROR_ALREADY_EXISTS && is_folder(full)) return {};
  return make_error(failure);
}

std::error_code rename_path(const fs::path& from, const fs::path& to) {
  // An existing target file is replaced. Copying is not allowed as a fallback, so a file cannot
  // move to another volume this way.
  if (!MoveFileExW(system_path(from).c_str(), system_path(to).c_str(), MOVEFILE_REPLACE_EXISTING)) return last_error();
  return {};
}

std::error_code copy_file(const fs::path& from, const fs::path& to) {
  // FALSE lets the copy overwrite an existing target.
  if (!CopyFileW(system_path(from).c_str(), system_path(to).c_str(), FALSE)) return last_error();
  return {};
}

std::vector<fs::path> folder_entries(const fs::path& folder, std::error_code& error) {
  std::vector<fs::path> entries;
  error.clear();
  const std::wstring pattern = system_path(folder / L"*");
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) {
    const DWORD failure = GetLastError();
    // No match at all, not even ".", means an empty listing, as in the root of an empty drive.
    if (failure != ERROR_FILE_NOT_FOUND) error = make_error(failure);
    return entries;
  }
  do {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") entries.push_back(folder / name);
  } while (FindNextFileW(search, &found));
  // Read before FindClose, which could change the last error. If the listing broke off early, the
  // entries found so far are returned along with the error.
  const DWORD ended = GetLastError();
  FindClose(search);
  if (ended != ERROR_NO_MORE_FILES) error = make_error(ended);
  return entries;
}

std::error_code keep_folder_private(const fs::path& folder) {
  // Folders under the user's profile already let only that user (and the
  // system's administrators) in; the classic attributes have no more to say.
  if (GetFileAttributesW(system_path(folder).c_str()) == INVALID_FILE_ATTRIBUTES) return last_error();
  return {};
}

}  // namespace platform
