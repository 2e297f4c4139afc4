#pragma once
// What the sign-in card asks of the account session, behind one small
// interface: a plain snapshot to draw from, the three short locked steps the
// card takes on the UI thread (giving up a pending e-mail-code session,
// reopening the browser page, cancelling the browser sign-in), and the eight
// requests it runs as jobs on the run time. The launcher passes the adapter
// over the shared account state (session_panel_account.h); tests pass a fake.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/expected.h"
#include "core/runtime/runtime.h"

namespace olvane_launcher::account_ui {

// A browser sign-in provider, in the order the card lists them.
enum class SignInProvider : std::uint8_t { Apple, Google };

// "Apple", "Google": the provider's name on the card.
std::string_view provider_label(SignInProvider provider);
// "apple", "google": the element id of the provider's button.
std::string_view provider_id(SignInProvider provider);

// Where the accounts service stands, as the card sees it. Ready and SignedIn
// draw alike.
enum class AccountStatus : std::uint8_t {
  Connecting,   // the discovery document is not loaded yet
  Unreachable,  // loading it failed, or it offers no sign-in to the launcher
  Ready,
  SignedIn,
};

// A plain copy of what the card draws, taken under the account state's lock.
struct CardSnapshot {
  AccountStatus account = AccountStatus::Connecting;
  std::string label;                       // SignedIn only: what the account is called
  std::vector<SignInProvider> providers;   // offered browser sign-ins, Apple before Google
  bool email_sign_in = false;              // e-mail and password sign-in offered
  std::optional<SignInProvider> flow_in_progress;
  std::optional<std::string> flow_error;   // the last browser sign-in's failure
  std::optional<std::string> notice;       // e.g. after a forced sign-out
};

// The accounts host's answer to a request that mailed a code: the address it
// went to, as the host writes it.
struct CodeSent {
  std::string email;
  bool operator==(const CodeSent&) const = default;
};

// The outcome of one request: success (with the CodeSent of the three
// requests that mail a code), or one sentence for the user.
using RequestResult = launcher_core::Expected<std::optional<CodeSent>, std::string>;

class PanelAccount {
 public:
  virtual ~PanelAccount() = default;

  // ---- UI thread, each takes the account state's lock briefly ----
  virtual CardSnapshot snapshot() = 0;
  // Raises the e-mail-code generation, takes the pending guest session out of
  // the account state and, when there was one, has it revoked in the
  // background without waiting.
  virtual void give_up_pending_code() = 0;
  // Copies the running browser sign-in's page address under the lock and,
  // after unlocking, hands it to the open-URL callback; nothing without a
  // running browser sign-in.
  virtual void reopen_browser_page() = 0;
  // Stops the running browser sign-in, if any, and announces the change.
  virtual void cancel_browser_sign_in() = 0;

  // ---- jobs, run on the run time; texts untrimmed (the session trims) ----
  virtual launcher_core::Task<RequestResult> sign_in_with_password(std::string email, std::string password) = 0;
  virtual launcher_core::Task<RequestResult> start_sign_up(std::string email, std::string password) = 0;
  virtual launcher_core::Task<RequestResult> verify_sign_up(std::string code) = 0;
  virtual launcher_core::Task<RequestResult> start_password_reset(std::string email) = 0;
  virtual launcher_core::Task<RequestResult> confirm_password_reset(std::string email, std::string code,
                                                                    std::string password) = 0;
  virtual launcher_core::Task<RequestResult> resend_code() = 0;
  virtual launcher_core::Task<RequestResult> start_browser_sign_in(SignInProvider provider) = 0;
  // Loads the discovery document again unless a usable one is loaded; its
  // outcome shows through the snapshot.
  virtual launcher_core::Task<void> ensure_discovery() = 0;
};

}  // namespace olvane_launcher::account_ui
