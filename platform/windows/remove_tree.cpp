#include "platform/remove_tree.h"

#include <string>
#include <vector>

#include "platform/windows/file_facts.h"

namespace platform {

namespace windows {

RemovalKind removal_kind(DWORD attributes, DWORD reparse_tag) {
  if (is_name_surrogate(attributes, reparse_tag)) return RemovalKind::Link;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return RemovalKind::Folder;
  return RemovalKind::File;
}

namespace {

bool is_missing(DWORD code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

struct Child {
  std::wstring name;
  DWORD attributes;
  DWORD reparse_tag;
};

// The entries of the folder open as `folder`, read through the handle, so
// that a folder swapped for a link after it was opened is never listed.
std::error_code list_children(HANDLE folder, std::vector<Child>& children) {
  alignas(8) unsigned char buffer[64 * 1024];
  FILE_INFO_BY_HANDLE_CLASS kind = FileFullDirectoryRestartInfo;
  for (;;) {
    if (!GetFileInformationByHandleEx(folder, kind, buffer, sizeof buffer)) {
      const DWORD failure = GetLastError();
      if (failure == ERROR_NO_MORE_FILES) return {};
      return make_error(failure);
    }
    kind = FileFullDirectoryInfo;
    std::size_t offset = 0;
    for (;;) {
      const auto* entry = reinterpret_cast<const FILE_FULL_DIR_INFO*>(buffer + offset);
      std::wstring name(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
      if (name != L"." && name != L"..") {
        // For a reparse point the EA size field holds its tag.
        const DWORD tag = (entry->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? entry->EaSize : 0;
        children.push_back({std::move(name), entry->FileAttributes, tag});
      }
      if (entry->NextEntryOffset == 0) break;
      offset += entry->NextEntryOffset;
    }
  }
}

// Deletes what `handle` names, read-only or not. The POSIX-style delete
// takes the name away at once even while another program holds the file
// open; older systems only know the classic form.
std::error_code delete_by_handle(HANDLE handle, DWORD attributes) {
  // FileDispositionInfoEx and its flags (Windows 10 1809 and later), which
  // the headers only declare for newer targets.
  constexpr auto disposition_info_ex = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
  struct {
    DWORD Flags;
  } extended{0x1 /* delete */ | 0x2 /* POSIX semantics */ | 0x10 /* ignore read-only */};
  if (SetFileInformationByHandle(handle, disposition_info_ex, &extended, sizeof extended)) return {};
  const DWORD failure = GetLastError();
  if (failure == ERROR_DIR_NOT_EMPTY) return make_error(failure);
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = (attributes & ~FILE_ATTRIBUTE_READONLY) & ~FILE_ATTRIBUTE_DIRECTORY;
    if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    if (!SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic)) return last_error();
  }
  FILE_DISPOSITION_INFO classic{};
  classic.DeleteFile = TRUE;
  if (!SetFileInformationByHandle(handle, FileDispositionInfo, &classic, sizeof classic)) return last_error();
  return {};
}

std::error_code remove_entry(const std::wstring& path, DWORD attributes, DWORD reparse_tag, Classifier classify) {
  RemovalKind kind = classify(path, attributes, reparse_tag);
  DWORD access = DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE;
  if (kind == RemovalKind::Folder) access |= FILE_LIST_DIRECTORY;
  // FILE_FLAG_OPEN_REPARSE_POINT: the entry itself, never what a link names.
  HANDLE handle = CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD failure = GetLastError();
    return is_missing(failure) ? std::error_code() : make_error(failure);
  }
  // What the handle holds decides, in case the entry changed since it was
  // listed (a folder swapped for a junction is then removed as a link).
  FILE_ATTRIBUTE_TAG_INFO now{};
  if (GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &now, sizeof now)) {
    attributes = now.FileAttributes;
    reparse_tag = (now.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? now.ReparseTag : 0;
    const RemovalKind current = classify(path, attributes, reparse_tag);
    if (current != RemovalKind::Folder || kind == RemovalKind::Folder) kind = current;
  }
  std::error_code first;
  if (kind == RemovalKind::Folder) {
    std::vector<Child> children;
    first = list_children(handle, children);
    for (const Child& child : children) {
      std::error_code error = remove_entry(path + L"\\" + child.name, child.attributes, child.reparse_tag, classify);
      if (error && !first) first = error;
    }
  }
  if (!first) first = delete_by_handle(handle, attributes);
  CloseHandle(handle);
  return first;
}

}  // namespace

std::error_code remove_tree_classified(const std::filesystem::path& path, Classifier classify) {
  const std::wstring name = system_path(path);
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(name.c_str(), GetFileExInfoStandard, &data)) {
    const DWORD failure = GetLastError();
    return is_missing(failure) ? std::error_code() : make_error(failure);
  }
  // The tag is read again from the open handle.
  return remove_entry(name, data.dwFileAttributes, 0, classify);
}

std::error_code remove_single(const std::wstring& name) {
  HANDLE handle = CreateFileW(name.c_str(), DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD failure = GetLastError();
    return is_missing(failure) ? std::error_code() : make_error(failure);
  }
  FILE_ATTRIBUTE_TAG_INFO now{};
  std::error_code error;
  if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &now, sizeof now)) {
    error = last_error();
  } else if (removal_kind(now.FileAttributes, now.ReparseTag) == RemovalKind::Folder) {
    // One file or link: a real folder is not removed here.
    error = std::make_error_code(std::errc::is_a_directory);
  } else {
    error = delete_by_handle(handle, now.FileAttributes);
  }
  CloseHandle(handle);
  return error;
}

}  // namespace windows

namespace {

windows::RemovalKind classify_by_tag(const std::wstring&, DWORD attributes, DWORD reparse_tag) {
  return windows::removal_kind(attributes, reparse_tag);
}

}  // namespace

std::error_code remove_tree(const std::filesystem::path& path) {
  return windows::remove_tree_classified(path, classify_by_tag);
}

std::error_code remove_file(const std::filesystem::path& path) {
  return windows::remove_single(windows::system_path(path));
}

}  // namespace platform
