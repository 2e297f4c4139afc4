/*
 * Fills a table of callbacks that lets the library reach the account session without handling the
 * account state itself. Each callback captures `state` by value and reads it when called, so later
 * sign-ins and sign-outs show, while `data_folder` is copied once, when the table is built.
 */
#include "launcher/library/account_link.h"

#include "launcher/account/access.h"
#include "launcher/account/game_session.h"

namespace olvane_launcher {

using launcher_core::Task;

namespace {

// Both parameters are taken by value so that they live in the coroutine's frame while it waits.
Task<std::optional<GameSessionGrant>> session_for(account::SharedAccountState state, std::string id) {
  std::optional<account::GameSessionToken> session = co_await account::game_session(state, std::move(id));
  if (!session) co_return std::nullopt;
  co_return GameSessionGrant{std::move(session->subject), std::move(session->token)};
}

}  // namespace

AccountServices account_services(account::SharedAccountState state) {
  AccountServices services;
  services.data_folder = state->data_folder;
  services.is_signed_in = [state] { return account::is_signed_in(*state); };
  services.schedule_access_refresh = [state](const std::string& id, const launcher_core::Access& access) {
    switch (account::schedule_access_refresh(state, id, access)) {
      case account::AccessVerdict::MayPlay: return AccessVerdict::MayPlay;
      case account::AccessVerdict::Checking: return AccessVerdict::Checking;
      case account::AccessVerdict::Locked: break;
    }
    // Reached for Locked and for a value outside the enum, so an unexpected verdict denies play.
    return AccessVerdict::Locked;
  };
  services.saved_waitlist_place = [state](const std::string& id) -> std::optional<account::WaitlistPlace> {
    auto locked = state->lock();
    const auto& stored = locked->stored;
    if (!stored) return std::nullopt;
    // Only a true entry hides the place: with false, or no entry, the waitlist is still looked up.
    if (auto allowed = stored->allowed.find(id); allowed != stored->allowed.end() && allowed->second)
      return std::nullopt;
    if (auto place = stored->waitlist.find(id); place != stored->waitlist.end()) return place->second;
    return std::nullopt;
  };
  services.game_session = [state](std::string id) { return session_for(state, std::move(id)); };
  services.with_subject = [state](const std::string& subject,
                                  const std::function<void(const std::string& issuer)>& write) {
    // Held through `write`, so the stored subject cannot change between the comparison and the
    // write. `write` must not call `saved_waitlist_place`, which takes this same lock.
    auto locked = state->lock();
    const auto& stored = locked->stored;
    if (!stored || stored->subject != subject) return false;
    write(state->issuer);
    return true;
  };
  services.handoff_path = [state](const std::string& id) { return account::handoff_path(state->data_folder, id); };
  services.remove_handoff_file = [state](const std::string& id) {
    account::remove_handoff_file(state->data_folder, id);
  };
  return services;
}

}  // namespace olvane_launcher
