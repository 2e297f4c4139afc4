#pragma once
// Hard links: a second name for a file's content on the same volume, so that
// an unchanged file of a game need not be copied into a new version folder.
// Where the system refuses the link (another volume, a file system without
// links, a file at its limit of names, a policy against links), the caller
// copies the file instead; link_refused tells those failures from the others.
#include <filesystem>
#include <system_error>

namespace platform {

// Gives the file `from` the second name `to`. `to` must not exist: a name
// already there is an error (std::errc::file_exists), never replaced. On
// Windows both paths go through the long-path form.
std::error_code link_file(const std::filesystem::path& from, const std::filesystem::path& to);

// True when the error of link_file means the system will not link these two
// paths (another volume, links not supported, too many links, not permitted),
// so copying the file is the way on; false for success and every other
// failure (a missing source, a full disk, a name already taken...).
bool link_refused(const std::error_code& error);

}  // namespace platform
