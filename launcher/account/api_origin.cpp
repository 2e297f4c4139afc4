/*
 * Derives a client for another API address from an existing accounts client, giving none when the
 * origin check or the client itself refuses the address.
 */
#include "launcher/account/api_origin.h"

#include "core/schema/rules.h"

namespace olvane_launcher::account {

std::optional<launcher_core::accounts::AccountsClient> game_api_client(
    const launcher_core::accounts::AccountsClient& accounts, std::string_view api) {
  if (!launcher_core::check_https_origin(api)) return std::nullopt;
  auto client = accounts.with_base(api);
  if (!client) return std::nullopt;
  return std::move(*client);
}

}  // namespace olvane_launcher::account
