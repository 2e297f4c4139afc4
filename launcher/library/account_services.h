#pragma once
// What the library needs of the account session: whether a sign-in is
// stored, the access verdicts and waitlist places of games, game sessions
// and the handoff files of started games.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/runtime/runtime.h"
#include "core/schema/catalog.h"
#include "launcher/account/stored.h"

namespace olvane_launcher {

// The account's answer about one game with an access rule.
enum class AccessVerdict : std::uint8_t { MayPlay = 0, Locked = 1, Checking = 2 };

// A game session for a started game.
struct GameSessionGrant {
  std::string subject;
  std::string token;
};

// The account session as the library uses it. Start-up builds it over the
// shared account state (account_services); every call takes the account
// state's lock only briefly, apart from `with_subject`.
struct AccountServices {
  // The data folder of the account state (its Handoff folder lives there).
  std::filesystem::path data_folder;
  // Whether a sign-in is stored.
  std::function<bool()> is_signed_in;
  // The access verdict for a game's rule; may start a background check.
  std::function<AccessVerdict(const std::string& id, const launcher_core::Access& access)> schedule_access_refresh;
  // The saved waitlist place of a game: only while signed in, only when the
  // account is not known to be allowed, and only when one is saved.
  std::function<std::optional<account::WaitlistPlace>(const std::string& id)> saved_waitlist_place;
  // A game session for the game, or none; may be abandoned at any wait.
  std::function<launcher_core::Task<std::optional<GameSessionGrant>>(std::string id)> game_session;
  // Runs write(issuer) while holding the account state's lock, when a
  // sign-in whose subject equals `subject` byte for byte is stored; false
  // (and nothing run) otherwise.
  std::function<bool(const std::string& subject, const std::function<void(const std::string& issuer)>& write)>
      with_subject;
  // The handoff file's path of a game (none for an id no file may be named
  // after), and its removal (failures ignored).
  std::function<std::optional<std::filesystem::path>(const std::string& id)> handoff_path;
  std::function<void(const std::string& id)> remove_handoff_file;
};

}  // namespace olvane_launcher
