/*
 * Publishes the record read by load_account into the shared state, then awaits discovery and the
 * accounts host's view of the session. `loaded` is this task's own copy and outlives both awaits.
 * No lock is held across an await, so the stored record may be replaced meanwhile; later steps
 * compare tokens before they change it.
 */
#include "launcher/account/restore.h"

#include <system_error>

#include "launcher/account/discovery.h"
#include "launcher/account/sign_out.h"
#include "platform/remove_tree.h"

namespace olvane_launcher::account {

using launcher_core::accounts::Session;

launcher_core::Task<void> restore_session(SharedAccountState state) {
  (void)platform::remove_tree(state->data_folder / "Handoff");

  std::optional<LoadedAccount> loaded = load_account(*state);
  // A record from another issuer counts as no record: an empty state is published and the task
  // ends after discovery.
  if (loaded && loaded->stored.issuer != state->issuer) loaded.reset();

  {
    auto locked = state->lock();
    locked->stored = loaded ? std::optional<Stored>(loaded->stored) : std::nullopt;
    locked->saved_sign_in_read = true;
    // A file read with plain tokens is written again with protected ones.
    if (loaded && loaded->plain_tokens) locked.save(*locked->stored);
    // Waiters are woken even when nothing was loaded, since saved_sign_in_read is now settled
    // either way.
    locked.wake_waiters();
  }
  state->notify();

  co_await refresh_discovery(state);
  if (!loaded) co_return;

  const std::string token = loaded->stored.token;
  auto confirmed = co_await state->accounts.session(token);
  if (!confirmed) {
    if (confirmed.error().is(401, "invalid_session")) {
      drop_session(*state, token, std::string(signed_out_notice));
    }
    state->notify();
    co_return;
  }
  const Session& session = *confirmed;
  if (session.game != "launcher" || session.subject != loaded->stored.subject) {
    drop_session(*state, token, std::nullopt);
    state->notify();
    co_return;
  }
  const std::string label = account_label(session);
  {
    auto locked = state->lock();
    std::optional<Stored>& stored = locked->stored;
    // The token must still match, as the user may have signed out during the request. Saving only
    // on a difference spares a file write at each start.
    if (stored && stored->token == token && (stored->label != label || stored->admin != session.admin)) {
      stored->label = label;
      stored->admin = session.admin;
      locked.save(*stored);
    }
    locked->last_refresh.insert_or_assign(admin_refresh_key(), state->clock());
  }
  state->notify();
}

}  // namespace olvane_launcher::account
