#pragma once
// Install states kept between reads. A game's state.json is megabytes of
// text for a game of many files, and a refresh reads every game's state:
// once a state has been read and checked, its compact form (what the library
// keeps of it: the state without its file list, the release's label, size
// and contents index) is kept in memory and, for later runs, in the cache
// folder, both with the identity of the state.json it was made from. While
// that identity stays the same (the same file, length, modification and
// change times) the compact form stands in for the file; any difference
// reads and checks the file in full.
//
// A file changed within the clock's granularity of a look at it could keep
// its identity, so only the identity of a file that has not changed for a
// while (`settled`) is ever recorded.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "launcher/library/kept_release.h"
#include "platform/file_identity.h"

namespace olvane_launcher {

// How long a file must have stayed unchanged before its identity is
// trusted to show the next change.
inline constexpr std::chrono::seconds state_settle_time{2};

// True when the file last changed at least state_settle_time before `now`.
bool settled(const platform::FileIdentity& identity, std::chrono::system_clock::time_point now);

// Where the compact form of a game's state is kept: `<cache>/states/<id>`.
std::filesystem::path kept_state_path(const std::filesystem::path& cache_dir, const std::string& id);

// The compact form of a checked state made from the file of `identity`.
std::string kept_state_bytes(const KeptInstall& kept, const platform::FileIdentity& identity);

// The state from its compact form, when the form was made from a file of
// exactly `identity` for the game `id` and reads whole; none otherwise.
std::optional<KeptInstall> read_kept_state(std::string_view bytes, const platform::FileIdentity& identity,
                                           std::string_view id);

// Writes the compact form beside the others (a temporary file renamed into
// place, no flush: a form that does not read is made again); the system's
// error on failure.
std::error_code write_kept_state(const std::filesystem::path& cache_dir, const std::string& id,
                                 const KeptInstall& kept, const platform::FileIdentity& identity);

}  // namespace olvane_launcher
