/*
 * Ends sign-ins in two stages: the stored record is moved out under the state's lock, then its
 * tokens go to requests made without the lock. sign_out awaits the end of the launcher session
 * itself, while drop_session sends no request for that token. Game-API tokens take the same
 * detached path from both.
 */
#include "launcher/account/sign_out.h"

#include "launcher/account/api_origin.h"

namespace olvane_launcher::account {

using launcher_core::accounts::AccountsClient;

launcher_core::Task<void> sign_out(SharedAccountState state) {
  std::optional<Stored> taken;
  {
    auto locked = state->lock();
    // Taking the record out in one locked step means a second sign_out finds none and stops at the
    // check below, so no token is sent twice.
    taken = std::exchange(locked->stored, std::nullopt);
    locked->last_refresh.clear();
    locked.save(std::nullopt);
  }
  state->notify();
  if (!taken) co_return;
  sign_out_game_apis(*state, taken->game_api);
  auto ended = co_await state->accounts.end_session(taken->token);
  (void)ended;
}

void drop_session(AccountState& state, std::string_view token, std::optional<std::string> notice) {
  std::optional<Stored> taken;
  {
    auto locked = state.lock();
    // After a newer sign-in the tokens differ, so a late refusal of the old one changes neither
    // state nor file.
    if (!locked->stored || locked->stored->token != token) return;
    taken = std::exchange(locked->stored, std::nullopt);
    locked->notice = std::move(notice);
    locked->last_refresh.clear();
    locked.save(std::nullopt);
  }
  sign_out_game_apis(state, taken->game_api);
  // The spawned tasks own copies of their tokens, so the record can go now.
  taken.reset();
  state.notify();
}

void revoke_session_in_background(AccountState& state, std::string token) {
  launcher_core::spawn(state.runtime, revoke_session_task(state.accounts, std::move(token)),
                       "olvane_launcher::account");
}

void sign_out_game_apis(AccountState& state, const std::map<std::string, GameApiSession>& game_api) {
  for (const auto& [game, session] : game_api) {
    auto client = game_api_client(state.accounts, session.api);
    if (!client) continue;
    launcher_core::spawn(state.runtime, game_api_sign_out_task(std::move(*client), session.token),
                         "olvane_launcher::account");
  }
}

// Client and token are taken by value because the coroutine frame outlives the caller's arguments.
launcher_core::Task<void> revoke_session_task(AccountsClient accounts, std::string token) {
  auto ended = co_await accounts.end_session(token);
  (void)ended;
}

launcher_core::Task<void> game_api_sign_out_task(AccountsClient game_api, std::string token) {
  auto ended = co_await game_api.sign_out(token);
  (void)ended;
}

}  // namespace olvane_launcher::account
