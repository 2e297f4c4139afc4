#pragma once
// Where the launcher keeps its files for the current user.
#include <filesystem>
#include <optional>
#include <system_error>

namespace platform {

// The user's local application-data folder: $XDG_DATA_HOME when it is set to
// an absolute path, otherwise $HOME/.local/share when $HOME is an absolute
// path; nothing when neither is usable.
std::optional<std::filesystem::path> local_app_data_dir();

// The folder for temporary files of this user: $XDG_RUNTIME_DIR, else
// $TMPDIR, else /tmp (only absolute values count). It may be shared with other
// users, so a folder made inside it must be checked with create_data_dir's
// private mode.
std::filesystem::path temp_dir();

// How create_data_dir treats a folder that already exists.
enum class ExistingDir {
  // Any folder (or a link to one) is fine.
  any,
  // Only a real folder (not a link), owned by this user, that no other user
  // may read, write or enter; anything else is refused (permission denied).
  private_to_user,
};

// Creates dir with every missing parent. The parents get the default mode, dir
// itself is created with mode 0700. An existing folder is fine as `existing`
// says. The error is the system's.
std::error_code create_data_dir(const std::filesystem::path& dir, ExistingDir existing);

}  // namespace platform
