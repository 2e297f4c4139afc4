#pragma once
// Signing in to the launcher with an Apple or a Google account through the
// default browser: a provider flow on the accounts host tied to this launcher
// by a proof key (PKCE, S256), its page opened in the browser, and a poller
// that asks for the flow's result until the host hands out a launcher session.
// The browser comes back to the loopback return listener, whose proof the
// poller sends along from then on and which makes it ask at once.
#include <optional>
#include <string>
#include <string_view>

#include "core/accounts/return_listener.h"
#include "core/runtime/runtime.h"
#include "launcher/account/account.h"

namespace olvane_launcher::account {

inline constexpr char browser_not_ready_text[] = "The launcher couldn't get ready for your browser. Try again.";

// The proof key of one flow: the verifier is 32 random bytes in URL-safe
// base64 without padding (43 characters); the challenge is the same encoding
// of SHA-256 over the verifier's text.
struct ProofKey {
  std::string verifier;
  std::string challenge;
};
std::optional<ProofKey> make_proof_key();
std::string proof_challenge(std::string_view verifier);

// The checks of a flow answer before its page is opened: the URL parses, its
// text holds no tab, line break, backslash, blank at either end or non-ASCII
// host (so the browser opens the page that was checked), its origin is the
// accounts host's; the flow id is non-empty A-Z, a-z, 0-9.
bool flow_answer_acceptable(std::string_view url, std::string_view flow, std::string_view accounts_origin);

// Starts a flow: nothing when it was started (page opened, poller running)
// or abandoned because another start, a cancel or a sign-in came first; a
// text when the start failed and nothing of it remains.
launcher_core::Task<std::optional<std::string>> start_browser_sign_in(SharedAccountState state,
                                                                      launcher_core::accounts::SignInProvider provider);

// The card's task body for a provider button.
launcher_core::Task<std::optional<std::string>> browser_sign_in_task(SharedAccountState state,
                                                                     launcher_core::accounts::SignInProvider provider);

// Cancels the running flow, if any (its poller then cancels it on the
// server); raises flow_generation in every case. Any thread.
void cancel_browser_sign_in(AccountState& state);

// The card's "Open the page again": opens the running flow's page (the same
// text as at the start); nothing without a running flow.
void reopen_browser_page(AccountState& state);

// The poller of one flow; spawned by the start, ends by itself.
launcher_core::Task<void> poll_browser_sign_in(SharedAccountState state, std::string flow, std::string url,
                                               std::string verifier, launcher_core::accounts::ReturnListener listener,
                                               launcher_core::CancelToken cancel, std::uint64_t poll_seconds);

// Cancels a flow on the server and ignores the outcome.
launcher_core::Task<void> cancel_flow_task(launcher_core::accounts::AccountsClient accounts, std::string flow,
                                           std::string verifier);

}  // namespace olvane_launcher::account
