/*
 * Connects the card's PanelAccount interface to the shared account state. The snapshot and the
 * three short steps go straight to the account functions, while requests are coroutines that await
 * the matching account task; done and code_sent shape the outcomes of the e-mail requests into a
 * RequestResult. card_snapshot translates the account's snapshot into the card's own types, so a
 * card drawn from it needs no account enums. session_panel_account hands the adapter out as a
 * plain PanelAccount.
 */
#include "launcher/account_ui/session_panel_account.h"

#include <optional>
#include <string>
#include <utility>

#include "launcher/account/browser_sign_in.h"
#include "launcher/account/discovery.h"
#include "launcher/account/password_sign_in.h"

namespace olvane_launcher::account_ui {

namespace {

using launcher_core::Task;
namespace accounts = launcher_core::accounts;

SignInProvider to_card(accounts::SignInProvider provider) {
  return provider == accounts::SignInProvider::Apple ? SignInProvider::Apple : SignInProvider::Google;
}

// The card and the session have separate enums. Both directions test for Apple and turn anything
// else into Google, so a third provider needs a branch in each.
accounts::SignInProvider to_session(SignInProvider provider) {
  return provider == SignInProvider::Apple ? accounts::SignInProvider::Apple : accounts::SignInProvider::Google;
}

// Success carries an empty optional, meaning that no code was mailed; an error keeps its sentence
// for the user.
RequestResult done(const account::UserResult& result) {
  if (!result) return launcher_core::unexpected(result.error());
  return RequestResult(std::optional<CodeSent>{});
}

// Taken by value so that the address or the error text can be moved out.
RequestResult code_sent(account::UserValue<accounts::CodeSent> result) {
  if (!result) return launcher_core::unexpected(std::move(result).error());
  return RequestResult(std::optional<CodeSent>(CodeSent{std::move(result->email)}));
}

// A coroutine member's frame holds its own string parameters but only a pointer to the adapter, so
// the adapter has to stay alive until the body has read `state_`.
class SessionPanelAccount final : public PanelAccount {
 public:
  explicit SessionPanelAccount(account::SharedAccountState state) : state_(std::move(state)) {}

  CardSnapshot snapshot() override { return card_snapshot(account::account_snapshot(*state_)); }
  void give_up_pending_code() override { account::leave_account_creation(*state_); }
  void reopen_browser_page() override { account::reopen_browser_page(*state_); }
  void cancel_browser_sign_in() override { account::cancel_browser_sign_in(*state_); }

  Task<RequestResult> sign_in_with_password(std::string email, std::string password) override {
    co_return done(co_await account::sign_in_with_password(state_, std::move(email), std::move(password)));
  }
  Task<RequestResult> start_sign_up(std::string email, std::string password) override {
    co_return code_sent(co_await account::start_sign_up(state_, std::move(email), std::move(password)));
  }
  Task<RequestResult> verify_sign_up(std::string code) override {
    co_return done(co_await account::verify_sign_up(state_, std::move(code)));
  }
  Task<RequestResult> start_password_reset(std::string email) override {
    co_return code_sent(co_await account::start_password_reset(state_, std::move(email)));
  }
  Task<RequestResult> confirm_password_reset(std::string email, std::string code, std::string password) override {
    co_return done(co_await account::confirm_password_reset(state_, std::move(email), std::move(code),
                                                            std::move(password)));
  }
  Task<RequestResult> resend_code() override { co_return code_sent(co_await account::resend_code(state_)); }
  Task<RequestResult> start_browser_sign_in(SignInProvider provider) override {
    // Nothing back: the flow started, or another start, a cancel or a
    // sign-in came first; the card then only moves the focus.
    std::optional<std::string> failure = co_await account::browser_sign_in_task(state_, to_session(provider));
    if (failure) co_return launcher_core::unexpected(std::move(*failure));
    co_return RequestResult(std::optional<CodeSent>{});
  }
  Task<void> ensure_discovery() override { co_await account::load_discovery_task(state_); }

 private:
  account::SharedAccountState state_;
};

}  // namespace

// The label is copied only for SignedIn and stays empty otherwise. Providers keep the order of the
// incoming list, which is also the order their buttons and tab indexes get.
CardSnapshot card_snapshot(const account::AccountSnapshot& snapshot) {
  CardSnapshot card;
  switch (snapshot.account.kind) {
    case account::AccountStatus::Kind::SignedIn:
      card.account = AccountStatus::SignedIn;
      card.label = snapshot.account.label;
      break;
    case account::AccountStatus::Kind::Connecting:
      card.account = AccountStatus::Connecting;
      break;
    case account::AccountStatus::Kind::Unreachable:
      card.account = AccountStatus::Unreachable;
      break;
    case account::AccountStatus::Kind::Ready:
      card.account = AccountStatus::Ready;
      break;
  }
  for (accounts::SignInProvider provider : snapshot.providers) card.providers.push_back(to_card(provider));
  card.email_sign_in = snapshot.email_sign_in;
  // Tested first because to_card needs a value; without a running flow the card's field stays
  // empty and build_card goes on to a form.
  if (snapshot.flow_in_progress) card.flow_in_progress = to_card(*snapshot.flow_in_progress);
  card.flow_error = snapshot.flow_error;
  card.notice = snapshot.notice;
  return card;
}

std::shared_ptr<PanelAccount> session_panel_account(account::SharedAccountState state) {
  return std::make_shared<SessionPanelAccount>(std::move(state));
}

}  // namespace olvane_launcher::account_ui
