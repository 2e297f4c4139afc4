#pragma once
// Ending sign-ins. The local state always changes first (signed out, the file
// deleted, the views told) before any request leaves for a server, so a
// server that cannot be reached never keeps the user signed in. Tokens given
// up are ended on the servers in detached tasks whose outcome nobody awaits.
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/runtime/runtime.h"
#include "launcher/account/account.h"

namespace olvane_launcher::account {

// The user's "Sign out": signs out locally, deletes account.json, tells the
// views, then signs out at the game APIs and ends the launcher session at the
// accounts host (the answer is dropped). Games keep their own sessions.
launcher_core::Task<void> sign_out(SharedAccountState state);

// Forced local sign-out of the sign-in with `token`, when it is still the
// stored one; sets the notice (or clears it when none is given). The
// launcher's token is not revoked: the host refused it already or it belongs
// elsewhere. Its game-API tokens are signed out in the background.
void drop_session(AccountState& state, std::string_view token, std::optional<std::string> notice);

// Ends a session of the accounts host in a detached task; any thread.
void revoke_session_in_background(AccountState& state, std::string token);

// Signs each game-API token out at its API in detached tasks, in the map's
// order. An entry whose api is not an https origin (http only on localhost or
// 127.0.0.1) is skipped: a stored token goes to no other place.
void sign_out_game_apis(AccountState& state, const std::map<std::string, GameApiSession>& game_api);

// The two detached task bodies.
launcher_core::Task<void> revoke_session_task(launcher_core::accounts::AccountsClient accounts, std::string token);
launcher_core::Task<void> game_api_sign_out_task(launcher_core::accounts::AccountsClient game_api, std::string token);

}  // namespace olvane_launcher::account
