#pragma once
// The pure parts of file metadata and removal: what the attributes and the
// reparse tag of an entry make of it. Kept apart so that tests can feed tags
// that no test machine can create (Wine makes no links at all).
#include <cstdint>

#include "platform/file_info.h"
#include "platform/windows/win_util.h"

namespace platform::windows {

// A symbolic link or junction: a reparse point whose tag has the
// name-surrogate bit (bit 29), i.e. one that stands for another name. Other
// reparse points (deduplicated or cloud files, ...) are the data themselves.
bool is_name_surrogate(DWORD attributes, DWORD reparse_tag);

struct FileFacts {
  DWORD attributes = 0;
  DWORD reparse_tag = 0;  // meaningful only with FILE_ATTRIBUTE_REPARSE_POINT
  std::uint64_t size = 0;
  FILETIME modified{};
  bool on_disk = true;  // GetFileType says FILE_TYPE_DISK (not a device or pipe)
};

FileInfo file_info_from(const FileFacts& facts);

// Seconds and nanoseconds since 1970 of a FILETIME (100 ns since 1601).
void unix_time_of(FILETIME time, std::int64_t& seconds, std::uint32_t& nanoseconds);

enum class RemovalKind {
  File,    // deleted
  Folder,  // emptied, then deleted
  Link,    // deleted as itself (a folder link with RemoveDirectory), never entered
};
RemovalKind removal_kind(DWORD attributes, DWORD reparse_tag);

// remove_tree with the classification of each entry replaced, so that a test
// can have a real folder treated as a link. Production code uses
// removal_kind.
using Classifier = RemovalKind (*)(const std::wstring& path, DWORD attributes, DWORD reparse_tag);
std::error_code remove_tree_classified(const std::filesystem::path& path, Classifier classify);

}  // namespace platform::windows
