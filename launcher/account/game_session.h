#pragma once
// Sessions of single games on the accounts host, and where a started game's
// session handoff file lies.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/runtime/runtime.h"
#include "launcher/account/account.h"

namespace olvane_launcher::account {

struct GameSessionToken {
  std::string subject;  // the account's subject
  std::string token;    // the game's session token
};

// The session token for one game: the saved one when the accounts host
// confirms it (or cannot be asked), else a new one, which is saved. None while
// signed out, when the launcher's own session has ended (signed out with the
// notice) or when no session could be had (logged). Never notifies.
launcher_core::Task<std::optional<GameSessionToken>> game_session(SharedAccountState state, std::string game);

// <data folder>/Handoff/<game id>.json; none for an id that breaks the id
// rule (1 to 63 of a-z, 0-9 and "-", the first a letter or digit), so no file
// outside the handoff folder is ever written or removed for it.
std::optional<std::filesystem::path> handoff_path(const std::filesystem::path& data_folder, std::string_view game);

// Deletes the game's handoff file; every failure is ignored.
void remove_handoff_file(const std::filesystem::path& data_folder, std::string_view game);

}  // namespace olvane_launcher::account
