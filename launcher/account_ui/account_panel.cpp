/*
 * Drives the sign-in card: a click or Enter picks a handler, which turns the current form into one
 * account job. start_request marks the panel busy and spawns the job on the run time, Delivery
 * posts its result to the UI thread, and take_outcome applies it there. Two members tie this
 * together: busy_ belongs to the running request and outlives a change of form, while generation_
 * belongs to the form and tells a late outcome that its form has gone. Jobs reach the panel only
 * through a weak pointer, so the panel must be owned by a shared_ptr, which create ensures.
 */
#include "launcher/account_ui/account_panel.h"

#include <exception>
#include <utility>
#include <variant>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>

#include "core/common/overloaded.h"
#include "core/unicode/unicode.h"

namespace olvane_launcher::account_ui {

namespace asio = boost::asio;
using launcher_core::Overloaded;
using launcher_core::Task;

namespace {

RequestResult failure(std::string_view sentence) { return launcher_core::unexpected(std::string(sentence)); }

// Keeps the account object alive for as long as its job runs, also when the
// panel has gone meanwhile: a sign-in that succeeds after its card was closed
// is still stored.
Task<RequestResult> hold(std::shared_ptr<PanelAccount> account, Task<RequestResult> job) {
  (void)account;
  // The account parameter lives in this coroutine's frame, so the reference is released only after
  // the inner job has finished.
  co_return co_await std::move(job);
}

// Whatever discovery brings, this job reports success without a CodeSent. That suits the Focus
// step, which never reads the value; a step that needs an address would show an error instead.
Task<RequestResult> discovery_then_success(std::shared_ptr<PanelAccount> account) {
  co_await account->ensure_discovery();
  co_return RequestResult(std::optional<CodeSent>{});
}

// Carries a job's outcome to the UI thread exactly once. When the job ends
// without an outcome (it threw, or the run time dropped it unfinished and
// with it this object), the UI thread gets "Something went wrong. Try again.".
class Delivery {
 public:
  Delivery(UiPost post, std::function<void(RequestResult)> apply)
      : post_(std::move(post)), apply_(std::move(apply)) {}
  // A copy would have its own done_ flag and could report a second time. The object is therefore
  // held by unique_ptr, and moving the completion handler moves only the pointer.
  Delivery(const Delivery&) = delete;
  Delivery& operator=(const Delivery&) = delete;
  ~Delivery() {
    if (done_) return;
    // An exception leaving a destructor would end the program, and posting may throw.
    try {
      send(failure(PanelText::something_went_wrong));
    } catch (...) {
      // Nowhere left to report it: the UI is going away.
    }
  }

  void send(RequestResult outcome) {
    // Set before posting: if post_ throws, the destructor must not try again, because apply_ may
    // already have been moved from.
    done_ = true;
    if (!post_) return;
    post_([apply = std::move(apply_), outcome = std::move(outcome)]() mutable { apply(std::move(outcome)); });
  }

 private:
  UiPost post_;
  std::function<void(RequestResult)> apply_;
  bool done_ = false;
};

}  // namespace

// Steps through whole scalars, so a two-byte no-break space moves the offset by 2. Empty text is
// blank; malformed UTF-8 is not, because the failed decode returns false. For "  a" the loop stops
// at offset 2 with false.
bool is_blank(std::string_view text) {
  std::size_t offset = 0;
  while (offset < text.size()) {
    auto decoded = launcher_core::unicode::decode_utf8(text, offset);
    if (!decoded || !launcher_core::unicode::is_white_space(decoded->scalar)) return false;
    offset += decoded->length;
  }
  return true;
}

std::shared_ptr<AccountPanel> AccountPanel::create(asio::any_io_executor runtime,
                                                   std::shared_ptr<PanelAccount> account, UiPost post_to_ui) {
  std::shared_ptr<AccountPanel> panel(new AccountPanel(std::move(runtime), std::move(account), std::move(post_to_ui)));
  // Subscribing has to wait until the shared_ptr exists. Inside the constructor weak_from_this
  // would still be empty, and Enter would never reach the panel.
  panel->subscribe_fields();
  return panel;
}

AccountPanel::AccountPanel(asio::any_io_executor runtime, std::shared_ptr<PanelAccount> account, UiPost post_to_ui)
    : runtime_(std::move(runtime)),
      account_(std::move(account)),
      email_field_(std::make_shared<TextField>(PanelText::email_placeholder, false)),
      password_field_(std::make_shared<TextField>(PanelText::password_placeholder, true)),
      password_again_field_(std::make_shared<TextField>(PanelText::password_again_placeholder, true)),
      code_field_(std::make_shared<TextField>(PanelText::code_placeholder, false)),
      post_to_ui_(std::move(post_to_ui)) {}

AccountPanel::~AccountPanel() {
  // Views can hold the fields through shared_field and so keep them alive after the panel. The
  // array order must match the one in subscribe_fields, since each id is valid only for the field
  // that gave it.
  const std::shared_ptr<TextField>* fields[] = {&email_field_, &password_field_, &password_again_field_,
                                                &code_field_};
  for (int i = 0; i < 4; ++i) (*fields[i])->unsubscribe_submitted(subscriptions_[i]);
}

void AccountPanel::subscribe_fields() {
  // The panel owns the fields and the fields own these callbacks, so a strong pointer here would
  // form a cycle and the panel would never be destroyed.
  std::weak_ptr<AccountPanel> weak = weak_from_this();
  const std::shared_ptr<TextField>* fields[] = {&email_field_, &password_field_, &password_again_field_,
                                                &code_field_};
  for (int i = 0; i < 4; ++i) {
    // Delivered once the key handler's update has finished, as a later task
    // of the UI thread.
    subscriptions_[i] = (*fields[i])->subscribe_submitted([weak, post = post_to_ui_](const TextFieldSubmitted& event) {
      if (!post) return;
      post([weak, event] {
        if (auto panel = weak.lock()) panel->text_field_submitted_handler(event);
      });
    });
  }
}

void AccountPanel::set_redraw_handler(std::function<void()> handler) { redraw_ = std::move(handler); }

void AccountPanel::set_focus_handler(std::function<void(FocusTarget)> handler) { focus_ = std::move(handler); }

TextField& AccountPanel::field(PanelField which) { return *shared_field(which); }

std::shared_ptr<TextField> AccountPanel::shared_field(PanelField which) const {
  switch (which) {
    case PanelField::Email:
      return email_field_;
    case PanelField::Password:
      return password_field_;
    case PanelField::PasswordAgain:
      return password_again_field_;
    case PanelField::Code:
      break;
  }
  return code_field_;
}

CardView AccountPanel::card() const { return card(account_->snapshot()); }

CardView AccountPanel::card(const CardSnapshot& snapshot) const {
  return build_card(mode_, error_, notice_, busy_, snapshot);
}

void AccountPanel::notify() {
  if (redraw_) redraw_();
}

// ---- modes, focus, checks ----

void AccountPanel::set_mode(PanelMode mode) {
  // Must be read before mode_ is replaced. Going from CreateAccount to CheckEmail keeps the
  // pending session, which the code step still needs; going from CheckEmail to SignIn gives it up.
  const bool holds_code_session = mode_.is<PanelMode::CreateAccount>() || mode_.is<PanelMode::CheckEmail>();
  if (holds_code_session && !mode.is<PanelMode::CheckEmail>()) account_->give_up_pending_code();
  mode_ = std::move(mode);
  // Makes the outcome of a request started from the previous form stale, whether it succeeds or
  // fails.
  ++generation_;
  error_.reset();
  notice_.reset();
  clear_secret_fields();
  focus_for_mode();
  notify();
}

FocusTarget AccountPanel::focus_for_mode() {
  const CardSnapshot snapshot = account_->snapshot();
  FocusTarget target = FocusTarget::Panel;
  // A running browser sign-in takes precedence over the form, so no text field gets focus then,
  // whatever mode_ says.
  if (!snapshot.flow_in_progress) {
    target = std::visit(Overloaded{
                            [&](const PanelMode::SignIn&) {
                              return snapshot.email_sign_in ? FocusTarget::EmailField : FocusTarget::Panel;
                            },
                            [](const PanelMode::CreateAccount&) { return FocusTarget::EmailField; },
                            [](const PanelMode::ResetPassword&) { return FocusTarget::EmailField; },
                            [](const PanelMode::CheckEmail&) { return FocusTarget::CodeField; },
                            [](const PanelMode::ChooseNewPassword&) { return FocusTarget::CodeField; },
                        },
                        mode_.value);
  }
  if (focus_) focus_(target);
  return target;
}

launcher_core::Expected<std::string, std::string> AccountPanel::check_new_password() const {
  std::string password = password_field_->content();
  const std::string& again = password_again_field_->content();
  // Length is counted in scalars, not bytes: eight "é" typed as single scalars are 16 bytes but
  // count as 8 and pass, while seven count as 7 and are refused. Both limits are inclusive.
  const std::size_t length = launcher_core::unicode::count_scalars(password);
  if (length < min_password_length || length > max_password_length) {
    return launcher_core::unexpected(std::string(PanelText::password_length));
  }
  // No normalisation takes place, so "é" as one scalar and as "e" plus a combining accent count as
  // different.
  if (password != again) return launcher_core::unexpected(std::string(PanelText::passwords_differ));
  return password;
}

void AccountPanel::clear_secret_fields() {
  password_field_->clear();
  password_again_field_->clear();
  code_field_->clear();
}

// ---- requests ----

void AccountPanel::submit() {
  // A refusal touches neither busy_ nor generation_, so a request already running still delivers
  // its outcome to this form.
  auto refuse = [this](std::string sentence) {
    error_ = std::move(sentence);
    notify();
  };
  std::visit(Overloaded{
                 [&](const PanelMode::SignIn&) {
                   // The fields are copied because they stay editable and may be cleared while the
                   // job runs.
                   std::string email = email_field_->content();
                   std::string password = password_field_->content();
                   // Only the e-mail is tested for white space. A password of spaces is accepted,
                   // since passwords are sent as typed.
                   if (password.empty() || is_blank(email)) {
                     return refuse(std::string(PanelText::enter_email_and_password));
                   }
                   if (busy_) return;
                   start_request(account_->sign_in_with_password(std::move(email), std::move(password)),
                                 SuccessStep::ClearSecretFields);
                 },
                 [&](const PanelMode::CreateAccount&) {
                   std::string email = email_field_->content();
                   auto password = check_new_password();
                   if (!password) return refuse(std::move(password).error());
                   if (busy_) return;
                   start_request(account_->start_sign_up(std::move(email), std::move(*password)),
                                 SuccessStep::ToCheckEmail);
                 },
                 [&](const PanelMode::CheckEmail&) {
                   // The code gets no check here; even an empty one is passed on to the account.
                   std::string code = code_field_->content();
                   if (busy_) return;
                   start_request(account_->verify_sign_up(std::move(code)), SuccessStep::ClearSecretFields);
                 },
                 [&](const PanelMode::ResetPassword&) {
                   std::string email = email_field_->content();
                   if (busy_) return;
                   start_request(account_->start_password_reset(std::move(email)), SuccessStep::ToChooseNewPassword);
                 },
                 [&](const PanelMode::ChooseNewPassword& choose) {
                   // Copied rather than moved, so the mode keeps the address and a refused code
                   // can be tried again.
                   std::string email = choose.email;
                   std::string code = code_field_->content();
                   auto password = check_new_password();
                   if (!password) return refuse(std::move(password).error());
                   if (busy_) return;
                   start_request(
                       account_->confirm_password_reset(std::move(email), std::move(code), std::move(*password)),
                       SuccessStep::ClearSecretFields);
                 },
             },
             mode_.value);
}

void AccountPanel::resend_clicked() {
  if (busy_) return;
  // Success only sets the notice: the form, the generation and anything already typed in the code
  // field stay as they are.
  start_request(account_->resend_code(), SuccessStep::CodeNotice);
}

void AccountPanel::provider_clicked(SignInProvider provider) {
  if (busy_) return;
  start_request(account_->start_browser_sign_in(provider), SuccessStep::Focus);
}

void AccountPanel::retry_clicked() {
  if (busy_) return;
  start_request(discovery_then_success(account_), SuccessStep::Focus);
}

// Callers must have checked busy_ first, as nothing here refuses a second job. The old error is
// cleared at once, but the notice stays.
void AccountPanel::start_request(Task<RequestResult> job, SuccessStep step) {
  busy_ = true;
  error_.reset();
  notify();
  // Taken by value now, so that take_outcome can compare the form that sent the request with the
  // one shown when the answer arrives.
  const std::uint64_t started_generation = generation_;
  std::weak_ptr<AccountPanel> weak = weak_from_this();
  auto delivery = std::make_unique<Delivery>(post_to_ui_, [weak, started_generation, step](RequestResult outcome) {
    // The panel gone (its window closed): the outcome is dropped unseen.
    if (auto panel = weak.lock()) panel->take_outcome(started_generation, step, std::move(outcome));
  });
  // Each job gets its own strand, so its steps never overlap even if several threads serve the run
  // time. The completion handler runs there too, not on the UI thread, which is why it only hands
  // the result to Delivery.
  asio::co_spawn(asio::make_strand(runtime_), hold(account_, std::move(job)),
                 [delivery = std::move(delivery)](std::exception_ptr error, RequestResult outcome) mutable {
                   // When the job threw, `outcome` holds no real result and must not be used.
                   delivery->send(error ? failure(PanelText::something_went_wrong) : std::move(outcome));
                 });
}

void AccountPanel::take_outcome(std::uint64_t started_generation, SuccessStep step, RequestResult outcome) {
  // Cleared before the stale check: with one request at a time, this outcome belongs to the
  // request that set the flag. Returning first would leave the panel busy for good.
  busy_ = false;
  // For example, a request sent at generation 3 is followed by Back, which raises it to 4. The
  // outcome arrives with 3 and is dropped, its error text included.
  if (generation_ != started_generation) {
    // The user moved to another form meanwhile: the outcome is stale.
    notify();
    return;
  }
  if (!outcome) {
    error_ = std::move(outcome).error();
    notify();
    return;
  }
  switch (step) {
    case SuccessStep::ClearSecretFields:
      clear_secret_fields();
      break;
    case SuccessStep::Focus:
      // Focus follows a fresh snapshot, so if a browser sign-in is now in progress it goes to the
      // panel.
      focus_for_mode();
      break;
    case SuccessStep::CodeNotice:
      notice_ = std::string(PanelText::code_notice);
      break;
    case SuccessStep::ToCheckEmail:
    case SuccessStep::ToChooseNewPassword: {
      if (!outcome->has_value()) {
        // A code request that reports no address is a fault of the session.
        error_ = std::string(PanelText::something_went_wrong);
        break;
      }
      // The first dereference opens the Expected, the second the optional. The address is moved
      // into the next mode, where the new-password form reads it when it is submitted.
      std::string email = std::move(**outcome).email;
      if (step == SuccessStep::ToCheckEmail) {
        set_mode(PanelMode::CheckEmail{std::move(email)});
      } else {
        set_mode(PanelMode::ChooseNewPassword{std::move(email)});
      }
      // Has to follow set_mode, which clears the notice. set_mode has already asked for a redraw,
      // and the notify below asks again with the notice in place.
      notice_ = std::string(PanelText::code_notice);
      break;
    }
  }
  notify();
}

// ---- the card's other handlers ----

void AccountPanel::create_clicked() { set_mode(PanelMode::CreateAccount{}); }

void AccountPanel::forgot_clicked() { set_mode(PanelMode::ResetPassword{}); }

// Changing form is allowed during a request. busy_ stays set until the old outcome arrives, so the
// new form can't send anything before then.
void AccountPanel::back_clicked() { set_mode(PanelMode::SignIn{}); }

void AccountPanel::reopen_clicked() {
  if (busy_) return;
  account_->reopen_browser_page();
}

void AccountPanel::cancel_flow_clicked() {
  if (busy_) return;
  account_->cancel_browser_sign_in();
}

void AccountPanel::submit_clicked() {
  // Unlike Enter, which goes straight to submit, a click while busy doesn't even run the form's
  // check, so the error line stays unchanged.
  if (busy_) return;
  submit();
}

void AccountPanel::text_field_submitted_handler(const TextFieldSubmitted&) { submit(); }

void AccountPanel::activate(const CardElement& element) {
  switch (element.action) {
    case CardAction::None:
      return;
    case CardAction::Retry:
      return retry_clicked();
    case CardAction::Submit:
      return submit_clicked();
    case CardAction::Back:
      return back_clicked();
    case CardAction::Forgot:
      return forgot_clicked();
    case CardAction::Create:
      return create_clicked();
    case CardAction::Resend:
      return resend_clicked();
    case CardAction::Provider:
      // An element marked Provider but carrying no provider is ignored rather than dereferenced.
      if (element.provider) provider_clicked(*element.provider);
      return;
    case CardAction::Reopen:
      return reopen_clicked();
    case CardAction::CancelFlow:
      return cancel_flow_clicked();
  }
}

}  // namespace olvane_launcher::account_ui
