#pragma once
// Clients for a game's API server, made from an api text that passed the
// catalog's origin rule (https, or http on localhost or 127.0.0.1; path "/";
// no query). Stored game-API tokens go to no other place.
#include <optional>
#include <string_view>

#include "core/accounts/client.h"

namespace olvane_launcher::account {

std::optional<launcher_core::accounts::AccountsClient> game_api_client(
    const launcher_core::accounts::AccountsClient& accounts, std::string_view api);

}  // namespace olvane_launcher::account
