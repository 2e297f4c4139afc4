#pragma once
// Whether the signed-in account may play a game with an access rule, answered
// at once from what is stored, and kept fresh in the background: under the
// rule "admins" from the account's administrator flag at the accounts host,
// under the rule "game" from the game's own API server (with the account's
// place on its waitlist when the answer is no).
//
// Asking never waits: it starts at most one refresh per refresh key every 300
// seconds (the administrator key for every "admins" game together, the game
// id under "game") and never two at once for one key.
#include <cstdint>
#include <optional>
#include <string>

#include "core/runtime/runtime.h"
#include "core/schema/catalog.h"
#include "launcher/account/account.h"

namespace olvane_launcher::account {

enum class AccessVerdict : std::uint8_t { MayPlay, Locked, Checking };

// The verdict for a game with this rule; may spawn one refresh_access. No
// input or output: callable from the UI thread, also under the library's lock.
AccessVerdict schedule_access_refresh(const SharedAccountState& state, const std::string& game,
                                      const launcher_core::Access& rule);

// The refresh task: the check, the key out of flight and a redraw; the
// waitlist step and a redraw; 300 seconds of rest and a last redraw.
launcher_core::Task<void> refresh_access(SharedAccountState state, std::string game, std::string key,
                                         std::optional<std::string> api, std::optional<std::string> waitlist_api);

// The administrator flag from the accounts host.
launcher_core::Task<void> refresh_admin_flag(SharedAccountState state);

// Who may play, from the game's API server: with the saved game-API token,
// or a new one got through the game session, an assertion and its exchange.
launcher_core::Task<void> refresh_who_plays(SharedAccountState state, std::string game, std::string api);

// Stores the game server's verdict for the sign-in with `token`; saves only on
// a change; does not notify.
void set_allowed(AccountState& state, std::string_view token, const std::string& game, bool value);

// The account's place on the game's waitlist, asked only while the stored
// verdict is false; saved on a change. No failure here signs out.
launcher_core::Task<void> refresh_waitlist(SharedAccountState state, std::string game, std::string waitlist_api);

// Length of the throttle and of the rest after a refresh, in seconds.
inline constexpr int access_refresh_seconds = 300;

}  // namespace olvane_launcher::account
