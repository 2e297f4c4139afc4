/*
 * Gets a game's session token by working on a copy of the stored account, so that no lock is held
 * while the host answers. The copy's launcher token serves as its identity afterwards: a result is
 * returned only if that token is still the current one. A new token goes into the stored record
 * before it is returned.
 */
#include "launcher/account/game_session.h"

#include <system_error>

#include "core/log/log.h"
#include "core/schema/rules.h"
#include "launcher/account/restore.h"
#include "launcher/account/sign_out.h"
#include "platform/remove_tree.h"

namespace olvane_launcher::account {

using launcher_core::accounts::AccountsError;

launcher_core::Task<std::optional<GameSessionToken>> game_session(SharedAccountState state, std::string game) {
  std::optional<Stored> copy;
  {
    auto locked = state->lock();
    copy = locked->stored;
  }
  if (!copy) co_return std::nullopt;

  if (auto saved = copy->games.find(game); saved != copy->games.end()) {
    const std::string saved_token = saved->second;
    auto confirmed = co_await state->accounts.session(saved_token);
    bool ask_anew = false;
    if (confirmed) {
      if (confirmed->subject == copy->subject && confirmed->game == game) {
        if (!is_current_session(*state, copy->token)) co_return std::nullopt;
        co_return GameSessionToken{copy->subject, saved_token};
      }
      // The host knows the token, but for another account or game, so a new one is asked for.
      ask_anew = true;
    } else if (confirmed.error().is(401, "invalid_session")) {
      // Only this error counts as proof that the saved token is dead; others, such as a lost
      // connection, leave it in use.
      ask_anew = true;
    }
    if (!ask_anew) {
      // The host could not say: the saved token is used unconfirmed.
      if (!is_current_session(*state, copy->token)) co_return std::nullopt;
      co_return GameSessionToken{copy->subject, saved_token};
    }
  }

  auto made = co_await state->accounts.game_session(copy->token, game);
  std::optional<AccountsError> failure;
  if (!made) {
    failure = made.error();
  } else if (!made->sessionToken || made->sessionToken->empty() || made->game != game) {
    failure = AccountsError::malformed();
  }
  if (failure) {
    if (failure->is(401, "invalid_session")) {
      drop_session(*state, copy->token, std::string(signed_out_notice));
    } else {
      launcher_core::log::target("olvane_launcher::account")->warn("a session for {}: {}", game, failure->fmt());
    }
    co_return std::nullopt;
  }
  std::string token = *made->sessionToken;
  if (made->subject != copy->subject) {
    revoke_session_in_background(*state, std::move(token));
    co_return std::nullopt;
  }
  bool kept = false;
  {
    auto locked = state->lock();
    std::optional<Stored>& stored = locked->stored;
    // The same lock covers the comparison and the insert, so the token cannot land in the record
    // of an account signed in meanwhile.
    if (stored && stored->token == copy->token) {
      stored->games.insert_or_assign(game, token);
      locked.save(*stored);
      kept = true;
    }
  }
  if (!kept) {
    // No record holds this token, so it is ended on the host instead of being left open.
    revoke_session_in_background(*state, std::move(token));
    co_return std::nullopt;
  }
  co_return GameSessionToken{copy->subject, std::move(token)};
}

std::optional<std::filesystem::path> handoff_path(const std::filesystem::path& data_folder, std::string_view game) {
  // "my-game" gives Handoff/my-game.json, while "../account" gives none because "." and "/" are
  // not allowed.
  if (!launcher_core::is_valid_id(game, launcher_core::max_game_id_length)) return std::nullopt;
  return data_folder / "Handoff" / (std::string(game) + ".json");
}

void remove_handoff_file(const std::filesystem::path& data_folder, std::string_view game) {
  auto path = handoff_path(data_folder, game);
  if (!path) return;
  (void)platform::remove_file(*path);
}

}  // namespace olvane_launcher::account
