/*
 * Chooses the data folder, creates it with rules that depend on where it lies, and recognizes the
 * flag of a start after an update.
 */
#include "launcher/shell/data_folder.h"

#include "platform/data_dirs.h"

namespace olvane_launcher {

DataFolder data_folder() {
  if (auto app_data = platform::local_app_data_dir()) return {*app_data / product_title, false};
  return {platform::temp_dir() / product_title, true};
}

std::error_code create_data_folder(const DataFolder& folder) {
  // Only the temporary folder demands an existing folder private to the user, since others could
  // have created it there.
  return platform::create_data_dir(folder.path, folder.in_temp ? platform::ExistingDir::private_to_user
                                                               : platform::ExistingDir::any);
}

bool has_after_update_flag(int argc, const char* const* argv) {
  for (int i = 0; i < argc; ++i) {
    if (argv[i] != nullptr && std::string_view(argv[i]) == after_update_flag) return true;
  }
  return false;
}

}  // namespace olvane_launcher
