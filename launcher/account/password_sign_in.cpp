/*
 * Signs in with an e-mail address and password, resets a password, and creates accounts through a
 * guest session confirmed by a code. Each way that ends in a session goes through
 * store_new_session, which writes the record to disk and then publishes it in the state. Account
 * creation spans several calls tied together by pending_code_token, the guest session's token, and
 * code_generation, which leave_account_creation raises so that calls still waiting on the host
 * cannot bring an abandoned sign-up back.
 */
#include "launcher/account/password_sign_in.h"

#include "core/log/log.h"
#include "core/unicode/unicode.h"
#include "launcher/account/sign_out.h"

namespace olvane_launcher::account {
namespace {

using launcher_core::accounts::AccountsError;
using launcher_core::accounts::Session;
using launcher_core::accounts::CodeSent;

std::string malformed_text() { return AccountsError::malformed().user_message(); }

// The session when it carries a non-empty token; the malformed text else.
bool has_session_token(const Session& session) { return session.sessionToken && !session.sessionToken->empty(); }

}  // namespace

std::string trim_white_space(std::string_view text) {
  // begin at text.size() means that no visible character was met yet. For " a b " begin becomes 1
  // and end 4, giving "a b"; for white space alone end stays 0 and the result is empty.
  std::size_t begin = text.size();
  std::size_t end = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    auto decoded = launcher_core::unicode::decode_utf8(text, at);
    // A byte that does not decode as UTF-8 counts as one visible character and is kept.
    const std::size_t length = decoded ? decoded->length : 1;
    if (!decoded || !launcher_core::unicode::is_white_space(decoded->scalar)) {
      if (begin == text.size()) begin = at;
      end = at + length;
    }
    at += length;
  }
  if (begin >= end) return {};
  return std::string(text.substr(begin, end - begin));
}

UserValue<StoreOutcome> store_new_session(AccountState& state, const Session& session, std::string token,
                                          const StoreCheck& check) {
  if (session.game != "launcher" || token.empty()) return launcher_core::unexpected(malformed_text());
  // Starts from an empty record, so game tokens of the account signed in before do not carry over.
  Stored fresh;
  fresh.issuer = state.issuer;
  fresh.subject = session.subject;
  fresh.label = account_label(session);
  fresh.token = token;

  // The record is written before the fields take it, so that a sign-in
  // that could not be saved is not shown. The check (which may change the
  // fields) runs once, under the lock that takes the save's place in the
  // order of saves; the write runs with the lock released, and the record
  // is taken in once it is done.
  std::uint64_t ticket = 0;
  {
    auto locked = state.lock();
    if (check && !check(*locked)) {
      locked.unlock();
      revoke_session_in_background(state, std::move(token));
      // A value rather than an error, so the caller decides: the browser poller ends silently,
      // verify_sign_up reports that it took too long.
      return StoreOutcome::Superseded;
    }
    ticket = locked.save_ticket();
  }
  auto saved = state.write_in_order(ticket, fresh);
  if (!saved) {
    launcher_core::log::target("olvane_launcher::account")->error("saving the account: {}", saved.error());
    // Nothing keeps the token after a failed write, so its session is ended on the host.
    revoke_session_in_background(state, std::move(token));
    return launcher_core::unexpected(std::string(could_not_save_text));
  }
  std::optional<Stored> old;
  {
    auto locked = state.lock();
    // A save asked meanwhile (of the record this one replaces) may have
    // been written after this one: the file gets this record again.
    if (locked.saved_since(ticket)) locked.save(fresh);
    old = std::exchange(locked->stored, std::move(fresh));
    locked->notice.reset();
    locked->flow_error.reset();
    locked->last_refresh.clear();
  }
  if (old) {
    // The replaced account's sessions are ended only after the new record is in place; a failed
    // save returns earlier and leaves the old sign-in in the state.
    sign_out_game_apis(state, old->game_api);
    revoke_session_in_background(state, std::move(old->token));
  }
  state.notify();
  return StoreOutcome::Stored;
}

std::string code_flow_error_message(AccountState& state, std::string_view token, const AccountsError& error) {
  if (error.is(401, "invalid_session")) {
    auto locked = state.lock();
    // Cleared only if it is still the token that failed; a newer guest session stays. With it
    // gone, the next start_sign_up makes a new one.
    if (locked->pending_code_token && *locked->pending_code_token == token) {
      locked->pending_code_token.reset();
    }
    return took_too_long_text;
  }
  return error.user_message();
}

launcher_core::Task<UserResult> sign_in_with_password(SharedAccountState state, std::string email,
                                                      std::string password) {
  // The address loses white space at its ends; the password is sent exactly as typed.
  auto answer = co_await state->accounts.sign_in(trim_white_space(email), password);
  if (!answer) co_return launcher_core::unexpected(answer.error().user_message());
  if (!has_session_token(*answer)) co_return launcher_core::unexpected(malformed_text());
  // Without a check the new session replaces whatever account is stored.
  auto stored = store_new_session(*state, *answer, *answer->sessionToken);
  if (!stored) co_return launcher_core::unexpected(std::move(stored.error()));
  co_return UserResult();
}

launcher_core::Task<UserResult> confirm_password_reset(SharedAccountState state, std::string email, std::string code,
                                                       std::string new_password) {
  // The host answers a confirmed code with a session, so a reset also signs in.
  auto answer = co_await state->accounts.confirm_password_reset(trim_white_space(email), trim_white_space(code),
                                                                new_password);
  if (!answer) co_return launcher_core::unexpected(answer.error().user_message());
  if (!has_session_token(*answer)) co_return launcher_core::unexpected(malformed_text());
  auto stored = store_new_session(*state, *answer, *answer->sessionToken);
  if (!stored) co_return launcher_core::unexpected(std::move(stored.error()));
  co_return UserResult();
}

launcher_core::Task<UserValue<CodeSent>> start_password_reset(SharedAccountState state, std::string email) {
  auto answer = co_await state->accounts.request_password_reset(trim_white_space(email));
  if (!answer) co_return launcher_core::unexpected(answer.error().user_message());
  co_return std::move(*answer);
}

launcher_core::Task<UserValue<CodeSent>> start_sign_up(SharedAccountState state, std::string email,
                                                       std::string password) {
  std::optional<std::string> guest;
  std::uint64_t generation = 0;
  {
    auto locked = state->lock();
    // A guest session from an earlier try is used again, for instance after a mistyped address.
    guest = locked->pending_code_token;
    generation = locked->code_generation;
  }
  if (!guest) {
    auto made = co_await state->accounts.guest_session();
    if (!made) co_return launcher_core::unexpected(made.error().user_message());
    if (!has_session_token(*made)) co_return launcher_core::unexpected(malformed_text());
    std::string token = *made->sessionToken;
    bool kept = false;
    {
      auto locked = state->lock();
      // If account creation was left during the request, the generation went from, say, 2 to 3,
      // and this token must not become pending.
      if (locked->code_generation == generation) {
        locked->pending_code_token = token;
        kept = true;
      }
    }
    if (!kept) {
      revoke_session_in_background(*state, std::move(token));
      co_return launcher_core::unexpected(std::string(took_too_long_text));
    }
    guest = std::move(token);
  }
  auto sent = co_await state->accounts.sign_up(*guest, trim_white_space(email), password);
  if (!sent) co_return launcher_core::unexpected(code_flow_error_message(*state, *guest, sent.error()));
  co_return std::move(*sent);
}

launcher_core::Task<UserValue<CodeSent>> resend_code(SharedAccountState state) {
  std::optional<std::string> guest;
  {
    auto locked = state->lock();
    guest = locked->pending_code_token;
  }
  // Without a started sign-up there is no guest session to send a code for.
  if (!guest) co_return launcher_core::unexpected(malformed_text());
  auto sent = co_await state->accounts.resend_code(*guest);
  if (!sent) co_return launcher_core::unexpected(code_flow_error_message(*state, *guest, sent.error()));
  co_return std::move(*sent);
}

launcher_core::Task<UserResult> verify_sign_up(SharedAccountState state, std::string code) {
  std::optional<std::string> guest;
  std::uint64_t generation = 0;
  {
    auto locked = state->lock();
    guest = locked->pending_code_token;
    generation = locked->code_generation;
  }
  if (!guest) co_return launcher_core::unexpected(malformed_text());
  auto answer = co_await state->accounts.verify(*guest, trim_white_space(code));
  if (!answer) co_return launcher_core::unexpected(code_flow_error_message(*state, *guest, answer.error()));
  // The confirmed code turns the guest session into the account's session:
  // its token is the one kept, whatever token the answer carries.
  const std::string token = *guest;
  // The check clears pending_code_token under the lock, before the save. From then on
  // leave_account_creation finds nothing to revoke, so it cannot end the session that is becoming
  // the account's.
  auto stored = store_new_session(*state, *answer, token, [&token, generation](AccountFields& fields) {
    if (fields.code_generation != generation || fields.pending_code_token != token) return false;
    fields.pending_code_token.reset();
    return true;
  });
  if (!stored) co_return launcher_core::unexpected(std::move(stored.error()));
  if (*stored == StoreOutcome::Superseded) co_return launcher_core::unexpected(std::string(took_too_long_text));
  co_return UserResult();
}

void leave_account_creation(AccountState& state) {
  std::optional<std::string> taken;
  {
    auto locked = state.lock();
    // Raised even without a pending token, because start_sign_up may still be waiting for its
    // guest session.
    ++locked->code_generation;
    // Taking the token out under the lock means that a second call finds none and does not revoke
    // it again.
    taken = std::exchange(locked->pending_code_token, std::nullopt);
  }
  if (taken) revoke_session_in_background(state, std::move(*taken));
}

}  // namespace olvane_launcher::account
