#pragma once
// Replacing a file's whole content so that no reader, and no start after a
// crash or a power cut, ever sees part of it.
#include <filesystem>
#include <string_view>
#include <system_error>

#include "platform/new_file.h"

namespace platform {

// Writes `content` to `temporary` (a new file beside `target`, made with
// `access`), flushes it to the disk, closes it and renames it over `target`,
// then flushes the folder so that the rename survives a power cut too. The
// caller names the temporary file, since leftovers of a killed writer are
// told apart by their names. A write that takes no bytes fails with
// std::errc::no_space_on_device. On failure the error is the failing step's,
// `target` keeps its old content and the temporary file is removed; when
// `temporary` exists already the create fails with std::errc::file_exists and
// that file is left as it is.
std::error_code write_file_atomically(const std::filesystem::path& target, const std::filesystem::path& temporary,
                                      std::string_view content, NewFile::Access access = NewFile::Access::Private);

}  // namespace platform
