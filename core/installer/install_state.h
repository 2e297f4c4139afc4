#pragma once
// What state.json of a game folder records about the installed version, the
// names the installer gives version folders, and the state file's writing.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "core/common/store_error.h"
#include "core/json/reader.h"
#include "core/runtime/runtime.h"
#include "core/schema/release.h"
#include "core/schema/timestamp.h"

namespace launcher_core {

struct InstallState {
  std::uint32_t schema = 1;
  std::string dir;  // the version folder inside versions
  Release release;
  Timestamp installed_at;  // installedAt
  bool operator==(const InstallState&) const = default;
};

// Record reader ("struct InstallState").
json::ReadResult<void> read_value(json::Reader& reader, InstallState& out);
// The whole text as one InstallState.
json::ReadResult<InstallState> parse_install_state(std::string_view text);
// The pretty state.json text: schema, dir, release, installedAt.
std::string install_state_text(const InstallState& state);

// The release's version, "-" and the first 10 hex digits of the SHA-256 of
// its compact text. Equal labels mean the same release.
std::string release_label(const Release& release);
// The same label, the text of a large release written on the threads of
// `parallel` (write_release's parallel form) while it is hashed in order.
std::string release_label(const Release& release, const Parallel& parallel,
                          std::size_t chunk_files = release_chunk_files);

// 1 to 96 characters of A-Z, a-z, 0-9, "+", "-" and ".", but not "." or "..".
bool is_install_dir_name(std::string_view name);

// A fresh version folder name: the label, "-" and 6 random hex digits, never
// `in_use`.
StoreResult<std::string> new_dir_name(const std::string& label, const std::string& in_use);

// Writes the state to a temporary file beside the target, forces it to disk
// and renames it over the target; the system's error on failure.
Task<std::error_code> write_install_state(asio::thread_pool& pool, std::filesystem::path target, InstallState state);
std::error_code write_install_state_blocking(const std::filesystem::path& target, const InstallState& state);

}  // namespace launcher_core
