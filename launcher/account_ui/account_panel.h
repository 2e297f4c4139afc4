#pragma once
// AccountPanel: the sign-in card's state and behaviour, without the UI
// toolkit. It holds the card's mode, its error and notice lines, the busy flag
// and the generation counter, and its four text fields; it moves between the
// five forms, decides where keyboard focus goes, checks a new password, and
// runs the account requests one at a time as jobs on the run time, taking
// their outcomes back on the UI thread. A Qt view draws card() and calls the
// handlers below; it tells the panel how to redraw, how to move focus and how
// to post work to the UI thread.
//
// Everything here runs on the UI thread, except the jobs, which own copies
// of what they need and never touch the panel. The panel logs nothing.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>

#include "core/common/expected.h"
#include "core/runtime/runtime.h"
#include "launcher/account_ui/card.h"
#include "launcher/account_ui/panel_account.h"
#include "launcher/account_ui/panel_mode.h"
#include "launcher/text_field/text_field.h"

namespace olvane_launcher::account_ui {

// Sentences the panel itself shows.
struct PanelText {
  static constexpr std::string_view enter_email_and_password = "Enter your email address and your password.";
  static constexpr std::string_view password_length = "A password is 8 to 128 characters.";
  static constexpr std::string_view passwords_differ = "The two passwords aren't the same.";
  static constexpr std::string_view something_went_wrong = "Something went wrong. Try again.";
  static constexpr std::string_view code_notice =
      "The code works for 10 minutes. Check your spam folder if it hasn't arrived.";
  // The placeholder of the e-mail field.
  static constexpr std::string_view email_placeholder = "you@example.com";
  static constexpr std::string_view password_placeholder = "Password";
  static constexpr std::string_view password_again_placeholder = "The same password again";
  static constexpr std::string_view code_placeholder = "123456";
};

inline constexpr std::size_t min_password_length = 8;
inline constexpr std::size_t max_password_length = 128;

// Where the card puts keyboard focus.
enum class FocusTarget : std::uint8_t {
  Panel,       // the panel's own focus handle (the card's outer box)
  EmailField,  // email_field's focus handle
  CodeField,   // code_field's focus handle
};

// Runs a callable on the UI thread later (never inside the call). It may drop
// the callable when the panel's window is gone; it must be safe to call from
// any thread.
using UiPost = std::function<void(std::function<void()>)>;

class AccountPanel : public std::enable_shared_from_this<AccountPanel> {
 public:
  // A new panel: mode SignIn, no error or notice, generation 0, not busy, the
  // four fields empty and subscribed: Enter in any of them submits, through
  // `post_to_ui`, after the key handler has returned (the view must not
  // forward Enter itself). Jobs run
  // on `runtime`; outcomes come back through `post_to_ui`. The caller applies
  // focus_for_mode once after setting its focus handler.
  static std::shared_ptr<AccountPanel> create(boost::asio::any_io_executor runtime,
                                              std::shared_ptr<PanelAccount> account, UiPost post_to_ui);
  ~AccountPanel();
  AccountPanel(const AccountPanel&) = delete;
  AccountPanel& operator=(const AccountPanel&) = delete;

  // "Draw the card again". Not called for a field's own redraws.
  void set_redraw_handler(std::function<void()> handler);
  // "Give keyboard focus to this target in the panel's window".
  void set_focus_handler(std::function<void(FocusTarget)> handler);

  // ---- state ----
  const PanelMode& mode() const { return mode_; }
  const std::optional<std::string>& error() const { return error_; }
  const std::optional<std::string>& notice() const { return notice_; }
  bool busy() const { return busy_; }
  std::uint64_t generation() const { return generation_; }
  TextField& email_field() { return *email_field_; }
  TextField& password_field() { return *password_field_; }
  TextField& password_again_field() { return *password_again_field_; }
  TextField& code_field() { return *code_field_; }
  TextField& field(PanelField which);
  // The same fields, shared, for views that hold them.
  std::shared_ptr<TextField> shared_field(PanelField which) const;
  const std::shared_ptr<PanelAccount>& account() const { return account_; }

  // ---- drawing ----
  // The card from this panel and one snapshot of the account state.
  CardView card() const;
  CardView card(const CardSnapshot& snapshot) const;

  // ---- modes, focus, checks ----
  // Switches the form: gives up a pending e-mail-code session when leaving
  // CreateAccount or CheckEmail for anything but CheckEmail, raises the
  // generation (a running request's outcome is then dropped; busy stays),
  // clears error and notice, empties the password, password-again and code
  // fields (the e-mail stays), moves focus and redraws.
  void set_mode(PanelMode mode);
  // Gives focus to where the current form starts and returns that target: the
  // panel while a browser sign-in runs; in SignIn the e-mail field when e-mail
  // sign-in is offered, else the panel; the e-mail field in CreateAccount and
  // ResetPassword; the code field in CheckEmail and ChooseNewPassword.
  FocusTarget focus_for_mode();
  // The new password, or the sentence for the error line: the length (8 to
  // 128 Unicode scalar values) is checked first, then that both fields hold
  // the same bytes. Nothing is trimmed.
  launcher_core::Expected<std::string, std::string> check_new_password() const;
  // Empties the password, password-again and code fields; nothing else.
  void clear_secret_fields();

  // ---- requests ----
  // Sends the current form: runs its client check (which may set the error
  // line even while busy), then, unless a request runs, starts the request.
  void submit();
  // A new e-mail code; the provider's browser sign-in; the discovery again.
  // Each does nothing while busy.
  void resend_clicked();
  void provider_clicked(SignInProvider provider);
  void retry_clicked();

  // ---- the card's other handlers ----
  void create_clicked();  // to CreateAccount, also while busy
  void forgot_clicked();  // to ResetPassword, also while busy
  void back_clicked();    // to SignIn, also while busy
  void reopen_clicked();  // while busy nothing; else open the browser page again
  void cancel_flow_clicked();  // while busy nothing; else cancel the browser sign-in
  void submit_clicked();  // while busy nothing; else submit
  // Enter in a field: submit, without looking at busy first.
  void text_field_submitted_handler(const TextFieldSubmitted& event);
  // The up and down keys inside the card: consumed, nothing happens.
  void ignore_handler() {}
  // Runs the click of a card element (its action, with its provider).
  void activate(const CardElement& element);

 private:
  AccountPanel(boost::asio::any_io_executor runtime, std::shared_ptr<PanelAccount> account, UiPost post_to_ui);

  enum class SuccessStep : std::uint8_t { ClearSecretFields, Focus, CodeNotice, ToCheckEmail, ToChooseNewPassword };
  void start_request(launcher_core::Task<RequestResult> job, SuccessStep step);
  void take_outcome(std::uint64_t started_generation, SuccessStep step, RequestResult outcome);
  void notify();
  void subscribe_fields();

  boost::asio::any_io_executor runtime_;
  PanelMode mode_;
  std::optional<std::string> error_;
  std::optional<std::string> notice_;
  std::shared_ptr<PanelAccount> account_;
  std::shared_ptr<TextField> email_field_;
  std::shared_ptr<TextField> password_field_;
  std::shared_ptr<TextField> password_again_field_;
  std::shared_ptr<TextField> code_field_;
  std::size_t subscriptions_[4] = {0, 0, 0, 0};
  std::uint64_t generation_ = 0;
  bool busy_ = false;
  UiPost post_to_ui_;
  std::function<void()> redraw_;
  std::function<void(FocusTarget)> focus_;
};

// True when the text is empty once leading and trailing Unicode White_Space
// is removed.
bool is_blank(std::string_view text);

}  // namespace olvane_launcher::account_ui
