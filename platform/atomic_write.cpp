#include "platform/atomic_write.h"

#include "platform/file_ops.h"
#include "platform/remove_tree.h"

namespace platform {
namespace {

std::error_code write_all(NewFile& file, std::string_view content) {
  while (!content.empty()) {
    std::error_code error;
    const std::size_t written = file.write_some(content.data(), content.size(), error);
    if (error == std::errc::interrupted) continue;
    if (error) return error;
    if (written == 0) return std::make_error_code(std::errc::no_space_on_device);
    content.remove_prefix(written);
  }
  return {};
}

// Everything up to the rename; the caller removes the temporary file on failure.
std::error_code write_and_rename(NewFile& file, const std::filesystem::path& target,
                                 const std::filesystem::path& temporary, std::string_view content) {
  if (auto error = write_all(file, content)) return error;
  // Without the flush a power cut could leave the renamed file empty.
  if (auto error = file.flush_to_disk()) return error;
  if (auto error = file.close()) return error;
  return rename_path(temporary, target);
}

}  // namespace

std::error_code write_file_atomically(const std::filesystem::path& target, const std::filesystem::path& temporary,
                                      std::string_view content, NewFile::Access access) {
  std::error_code error;
  NewFile file = NewFile::create(temporary, error, access);
  if (error) return error;
  if ((error = write_and_rename(file, target, temporary, content))) {
    (void)file.close();
    (void)remove_file(temporary);
    return error;
  }
  // The new content is in place either way; the folder's flush only makes
  // the rename durable.
  (void)flush_folder(target.parent_path());
  return {};
}

}  // namespace platform
