#pragma once
// The launcher's product constants, its data folder and its command line.
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

namespace olvane_launcher {

// The product title: logged first at every start and the name of the data
// folder.
inline constexpr char product_title[] = "Olvane Launcher";

// The command-line flag that a launcher gives its replacement after a
// self-update.
inline constexpr char after_update_flag[] = "--after-update";

struct DataFolder {
  std::filesystem::path path;
  // True when the user's application-data folder could not be found and the
  // folder lies in the temporary folder, which other users may share.
  bool in_temp = false;
};

// "Olvane Launcher" in the user's local application-data folder, or in the
// temporary folder when that cannot be found.
DataFolder data_folder();

// Creates the data folder with its missing parents. The folder itself is
// private to the user (mode 0700 when created); in the temporary folder an
// existing one must already be private to the user, or it is refused.
std::error_code create_data_folder(const DataFolder& folder);

// Whether any argument, the program path included, is exactly
// "--after-update".
bool has_after_update_flag(int argc, const char* const* argv);

}  // namespace olvane_launcher
