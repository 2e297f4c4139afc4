/*
 * Answers from the stored record whether the account may play, and runs the coroutines that bring
 * that record up to date. schedule_access_refresh decides under the lock and hands refresh_access
 * to the runtime; that task runs either the administrator check or the game server's check, then
 * the waitlist step if the rule has one. The checks copy `stored` under the lock, wait for the
 * network without it, and write a result into the record only while the token they started with is
 * still stored. `last_refresh` and `in_flight`, both under the refresh key, hold back repeated and
 * overlapping refreshes.
 */
#include "launcher/account/access.h"

// g++ 12 takes the coroutine frame's aligned allocation and its matching
// free, both inlined from Asio, for a mismatched pair in long coroutines.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "core/log/log.h"
#include "core/url/url.h"
#include "launcher/account/api_origin.h"
#include "launcher/account/game_session.h"
#include "launcher/account/restore.h"
#include "launcher/account/sign_out.h"

namespace olvane_launcher::account {
namespace {

auto logger() { return launcher_core::log::target("olvane_launcher::account"); }

WaitlistPlace place_of(const launcher_core::accounts::WaitlistPlace& standing) {
  using Kind = launcher_core::accounts::WaitlistPlace::Kind;
  switch (standing.kind) {
    case Kind::Waiting:
      return WaitlistPlace::waiting(standing.place, standing.of);
    case Kind::NotJoined:
      return WaitlistPlace::not_joined();
    case Kind::Off:
      break;
  }
  return WaitlistPlace::off();
}

}  // namespace

AccessVerdict schedule_access_refresh(const SharedAccountState& state, const std::string& game,
                                      const launcher_core::Access& rule) {
  const bool by_game = rule.api.has_value();
  const std::string key = by_game ? game : admin_refresh_key();
  // The refresh starts once the lock is released: the task takes the same
  // lock, and the caller may be a thread that runs the tasks.
  std::optional<launcher_core::Task<void>> refresh;
  AccessVerdict verdict = AccessVerdict::Locked;
  {
    auto locked = state->lock();
    AccountFields& fields = *locked;
    if (!fields.stored) return AccessVerdict::Locked;

    std::optional<bool> value;
    if (by_game) {
      if (auto found = fields.stored->allowed.find(game); found != fields.stored->allowed.end()) value = found->second;
    } else {
      value = fields.stored->admin;
    }

    const auto now = state->clock();
    const auto last = fields.last_refresh.find(key);
    // The throttle counts from the start of the last refresh, not its end. With a second of 1000
    // ms, a refresh started at 0 s is still fresh at 299 s, and a call at 300 s may start the next
    // one.
    const bool fresh = last != fields.last_refresh.end() && now - last->second < state->second * access_refresh_seconds;
    if (!fresh && !fields.in_flight.contains(key)) {
      // Both marks are set under the lock that found them missing, so a second caller that arrives
      // before the task has run does not start another refresh.
      fields.last_refresh.insert_or_assign(key, now);
      fields.in_flight.insert(key);
      std::optional<std::string> waitlist_api;
      if (rule.waitlist) waitlist_api = rule.waitlist->api;
      refresh = refresh_access(state, game, key, rule.api, std::move(waitlist_api));
    }

    // A stored verdict is given even while a refresh runs, so a known answer does not flicker to
    // Checking. Without one, Checking lasts only while the key is in flight; after a failed
    // refresh the answer is Locked until the throttle allows another try.
    if (value) {
      verdict = *value ? AccessVerdict::MayPlay : AccessVerdict::Locked;
    } else {
      verdict = fields.in_flight.contains(key) ? AccessVerdict::Checking : AccessVerdict::Locked;
    }
  }
  if (refresh) launcher_core::spawn(state->runtime, std::move(*refresh), "olvane_launcher::account");
  return verdict;
}

// The arguments are taken by value because the coroutine outlives the call that made it; the
// shared pointer keeps the state alive through the long rest.
launcher_core::Task<void> refresh_access(SharedAccountState state, std::string game, std::string key,
                                         std::optional<std::string> api, std::optional<std::string> waitlist_api) {
  if (api) {
    co_await refresh_who_plays(state, game, *api);
  } else {
    co_await refresh_admin_flag(state);
  }
  {
    auto locked = state->lock();
    // The key leaves before the redraw, or a game without a verdict would be drawn as Checking
    // again. The waitlist step therefore runs with the key already free.
    locked->in_flight.erase(key);
  }
  state->notify();
  if (waitlist_api) {
    co_await refresh_waitlist(state, game, *waitlist_api);
    state->notify();
  }
  // The rest begins after the checks, while the throttle began before them. If the checks took 2
  // s, this wakes about 302 s after the start, so a question asked by the last redraw finds the
  // throttle over.
  co_await launcher_core::sleep_for(state->second * access_refresh_seconds);
  bool signed_in = false;
  {
    auto locked = state->lock();
    signed_in = locked->stored.has_value();
  }
  if (signed_in) state->notify();
}

launcher_core::Task<void> refresh_admin_flag(SharedAccountState state) {
  std::optional<Stored> copy;
  {
    auto locked = state->lock();
    copy = locked->stored;
  }
  if (!copy) co_return;
  auto confirmed = co_await state->accounts.session(copy->token);
  if (!confirmed) {
    // Only this answer ends the sign-in with a notice. Other errors, such as a failed connection,
    // leave the record and its flag as they were.
    if (confirmed.error().is(401, "invalid_session")) drop_session(*state, copy->token, std::string(signed_out_notice));
    co_return;
  }
  // A live session that belongs to another game or another subject does not match the stored
  // record, so it is dropped, without a notice.
  if (confirmed->game != "launcher" || confirmed->subject != copy->subject) {
    drop_session(*state, copy->token, std::nullopt);
    co_return;
  }
  auto locked = state->lock();
  std::optional<Stored>& stored = locked->stored;
  if (stored && stored->token == copy->token && stored->admin != confirmed->admin) {
    stored->admin = confirmed->admin;
    locked.save(*stored);
  }
}

void set_allowed(AccountState& state, std::string_view token, const std::string& game, bool value) {
  auto locked = state.lock();
  std::optional<Stored>& stored = locked->stored;
  // The user may have signed out or changed accounts during the request; a verdict for the earlier
  // sign-in must not land in the new record.
  if (!stored || stored->token != token) return;
  if (auto found = stored->allowed.find(game); found != stored->allowed.end() && found->second == value) return;
  stored->allowed.insert_or_assign(game, value);
  locked.save(*stored);
}

// Tries the saved game-API token first. Without one, or when the server refuses it with 401, it
// goes the long way: game session, assertion, exchange, then the question again with the new
// token. A failure on the way leaves the earlier verdict standing.
launcher_core::Task<void> refresh_who_plays(SharedAccountState state, std::string game, std::string api) {
  std::optional<Stored> copy;
  {
    auto locked = state->lock();
    copy = locked->stored;
  }
  if (!copy) co_return;
  auto client = game_api_client(state->accounts, api);
  if (!client) co_return;

  // The saved token counts only for the address it was obtained from. If the rule now names
  // another address, the token is not sent there and a new one is fetched.
  if (auto saved = copy->game_api.find(game); saved != copy->game_api.end() && saved->second.api == api) {
    auto me = co_await client->me(saved->second.token);
    if (me) {
      set_allowed(*state, copy->token, game, me->access.canPlay);
      co_return;
    }
    if (!(me.error().is_answered() && me.error().status() == 401)) {
      logger()->warn("asking {} who plays: {}", game, me.error().fmt());
      co_return;
    }
  }

  auto session = co_await game_session(state, game);
  if (!session) co_return;

  auto grant = co_await state->accounts.game_assertion(session->token, game);
  if (!grant) {
    if (grant.error().is(401, "invalid_session")) {
      auto locked = state->lock();
      std::optional<Stored>& stored = locked->stored;
      if (stored && stored->token == copy->token) {
        // Only this game's entry is removed; the account itself stays signed in.
        stored->games.erase(game);
        locked.save(*stored);
      }
    }
    logger()->warn("an assertion for {}: {}", game, grant.error().fmt());
    co_return;
  }

  auto exchanged = co_await client->exchange_assertion(grant->assertion);
  if (!exchanged) {
    logger()->warn("signing in to {}'s server: {}", game, exchanged.error().fmt());
    co_return;
  }
  const std::string token = *exchanged;
  bool kept = false;
  {
    auto locked = state->lock();
    std::optional<Stored>& stored = locked->stored;
    if (stored && stored->token == copy->token) {
      stored->game_api.insert_or_assign(game, GameApiSession{api, token});
      locked.save(*stored);
      kept = true;
    }
  }
  // The sign-in changed during the exchange, so the new token has no record to be kept in. It is
  // passed to a sign-out task of its own instead of being left behind.
  if (!kept) {
    launcher_core::spawn(state->runtime, game_api_sign_out_task(*client, token), "olvane_launcher::account");
    co_return;
  }

  auto me = co_await client->me(token);
  if (!me) {
    logger()->warn("asking {} who plays: {}", game, me.error().fmt());
    co_return;
  }
  // The account's token goes here, not the game-API token: set_allowed compares it with
  // `stored->token`.
  set_allowed(*state, copy->token, game, me->access.canPlay);
}

launcher_core::Task<void> refresh_waitlist(SharedAccountState state, std::string game, std::string waitlist_api) {
  std::optional<Stored> copy;
  {
    auto locked = state->lock();
    copy = locked->stored;
  }
  if (!copy) co_return;
  // refresh_access runs the who-plays check first, so this reads the verdict as that check left
  // it. No verdict yet, or a yes, means there is no place to ask for.
  if (auto verdict = copy->allowed.find(game); verdict == copy->allowed.end() || verdict->second) co_return;

  auto address = launcher_core::parse_url(waitlist_api);
  if (!address) co_return;
  auto client = state->accounts.with_base(address->origin());
  if (!client) co_return;

  auto session = co_await game_session(state, game);
  if (!session) co_return;

  auto answer = co_await client->waitlist(address->path(), session->token);
  std::optional<WaitlistPlace> place;
  if (answer) {
    auto standing = launcher_core::accounts::read_waitlist_answer(*answer);
    if (standing) {
      place = place_of(*standing);
    } else {
      // An answer that arrived but cannot be read becomes an error here, so that the warning below
      // can take its text from `answer.error()` in both cases.
      answer = launcher_core::unexpected(standing.error());
    }
  }
  if (!place) {
    logger()->warn("asking {} for the waitlist: {}", game, answer.error().fmt());
    co_return;
  }
  auto locked = state->lock();
  std::optional<Stored>& stored = locked->stored;
  if (!stored || stored->token != copy->token) co_return;
  if (auto found = stored->waitlist.find(game); found != stored->waitlist.end() && found->second == *place) co_return;
  stored->waitlist.insert_or_assign(game, *place);
  locked.save(*stored);
}

}  // namespace olvane_launcher::account
