/*
 * Gathers what Windows reports about a path and turns it into portable file metadata. The lookup
 * opens a handle for attributes only, copies the raw values into a FileFacts and closes the handle
 * on each way out. The decisions are left to file_info_from, which works on those values alone and
 * touches no disk. It settles whether the entry is a link first, because the directory and regular
 * flags both depend on that answer.
 */
#include "platform/file_info.h"

#include "platform/windows/file_facts.h"

namespace platform {

namespace windows {

bool is_name_surrogate(DWORD attributes, DWORD reparse_tag) {
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsReparseTagNameSurrogate(reparse_tag);
}

void unix_time_of(FILETIME time, std::int64_t& seconds, std::uint32_t& nanoseconds) {
  constexpr std::int64_t ticks_per_second = 10'000'000;
  // There are 134,774 days between the two epochs; times 86,400 seconds and 10,000,000 ticks, that
  // gives this number.
  constexpr std::int64_t ticks_1601_to_1970 = 116'444'736'000'000'000;
  const std::uint64_t raw = (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  const std::int64_t ticks = static_cast<std::int64_t>(raw) - ticks_1601_to_1970;
  std::int64_t whole = ticks / ticks_per_second;
  std::int64_t rest = ticks % ticks_per_second;
  // Division truncates towards zero, so a time before 1970 leaves a negative rest. One tick before
  // 1970 gives whole 0 and rest -1, which becomes second -1 and 999,999,900 nanoseconds.
  if (rest < 0) {
    rest += ticks_per_second;
    whole -= 1;
  }
  seconds = whole;
  nanoseconds = static_cast<std::uint32_t>(rest * 100);
}

FileInfo file_info_from(const FileFacts& facts) {
  FileInfo info;
  info.is_link = is_name_surrogate(facts.attributes, facts.reparse_tag);
  const bool directory = (facts.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  // A link to a folder carries the directory attribute too, but is reported as a link only.
  info.is_directory = directory && !info.is_link;
  info.is_regular = !directory && !info.is_link && facts.on_disk &&
                    (facts.attributes & FILE_ATTRIBUTE_DEVICE) == 0;
  // This tests the raw attribute, so a folder link also gets size 0.
  info.size = directory ? 0 : facts.size;
  unix_time_of(facts.modified, info.modified_seconds, info.modified_nanoseconds);
  return info;
}

}  // namespace windows

FileInfo file_info(const std::filesystem::path& path, Links links, std::error_code& error) {
  const std::wstring name = windows::system_path(path);
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;  // folders too
  // Without this flag the open goes through a link, and the facts are those of its target.
  if (links == Links::DoNotFollow) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  // Asking for attributes only never conflicts with how others opened it.
  HANDLE handle = CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, flags,
                              nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    error = windows::last_error();
    return {};
  }
  windows::FileFacts facts;
  BY_HANDLE_FILE_INFORMATION basic{};
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!GetFileInformationByHandle(handle, &basic)) {
    error = windows::last_error();
    CloseHandle(handle);
    return {};
  }
  facts.attributes = basic.dwFileAttributes;
  facts.size = (static_cast<std::uint64_t>(basic.nFileSizeHigh) << 32) | basic.nFileSizeLow;
  facts.modified = basic.ftLastWriteTime;
  facts.on_disk = GetFileType(handle) == FILE_TYPE_DISK;
  // The basic information has no tag, so reparse points need a second query; for other entries the
  // tag stays 0.
  if ((facts.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag)) {
      error = windows::last_error();
      CloseHandle(handle);
      return {};
    }
    facts.reparse_tag = tag.ReparseTag;
  }
  CloseHandle(handle);
  error.clear();
  return windows::file_info_from(facts);
}

void set_executable(const std::filesystem::path&, bool) {
  // Windows runs a file by its name's extension, not by a mark on the file.
}

}  // namespace platform
