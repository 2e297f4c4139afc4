#pragma once
// The account operations behind the sign-in card's e-mail forms: password
// sign-in, account creation on a guest session confirmed by an e-mail code,
// and password reset; and the one way a new launcher sign-in is taken in.
//
// E-mail addresses and codes are trimmed of Unicode White_Space at both ends;
// passwords are sent exactly as typed. Failures are one complete sentence
// for the card.
#include <functional>
#include <string>
#include <string_view>

#include "core/runtime/runtime.h"
#include "launcher/account/account.h"

namespace olvane_launcher::account {

// Texts of this module.
inline constexpr char took_too_long_text[] = "That took too long. Start again.";
inline constexpr char could_not_save_text[] = "The launcher couldn't save your sign-in on this computer.";

// The text with White_Space removed at both ends.
std::string trim_white_space(std::string_view text);

using UserResult = launcher_core::Expected<void, std::string>;
template <class T>
using UserValue = launcher_core::Expected<T, std::string>;

launcher_core::Task<UserResult> sign_in_with_password(SharedAccountState state, std::string email,
                                                      std::string password);
launcher_core::Task<UserValue<launcher_core::accounts::CodeSent>> start_sign_up(SharedAccountState state,
                                                                                std::string email,
                                                                                std::string password);
launcher_core::Task<UserValue<launcher_core::accounts::CodeSent>> resend_code(SharedAccountState state);
launcher_core::Task<UserResult> verify_sign_up(SharedAccountState state, std::string code);
launcher_core::Task<UserValue<launcher_core::accounts::CodeSent>> start_password_reset(SharedAccountState state,
                                                                                       std::string email);
launcher_core::Task<UserResult> confirm_password_reset(SharedAccountState state, std::string email, std::string code,
                                                       std::string new_password);

// What the sign-in card does when it leaves account creation (its form or
// its code step) for any mode but the code step: raises code_generation and
// revokes the pending guest session, if any, in the background. Any thread.
void leave_account_creation(AccountState& state);

enum class StoreOutcome : std::uint8_t { Stored, Superseded };

// Runs once, under the lock, just before the save; false makes the sign-in
// superseded. It may change the fields in the same locked step.
using StoreCheck = std::function<bool(AccountFields&)>;

// Takes a new launcher sign-in into the state: the session must be the
// launcher's and the token not empty (else the malformed text, nothing
// revoked); the new record is saved before it replaces the old one (a failed
// save keeps the old one, revokes the new session and gives the could-not-
// save text); the old record's game-API tokens are signed out and its session
// revoked. Clears notice, flow_error and last_refresh; notifies.
UserValue<StoreOutcome> store_new_session(AccountState& state, const launcher_core::accounts::Session& session,
                                          std::string token, const StoreCheck& check = {});

// The text for a failed request of a guest-session step: for 401
// "invalid_session" the took-too-long text, and the pending guest session is
// forgotten when it is still `token`; else the error's user message.
std::string code_flow_error_message(AccountState& state, std::string_view token,
                                    const launcher_core::accounts::AccountsError& error);

}  // namespace olvane_launcher::account
