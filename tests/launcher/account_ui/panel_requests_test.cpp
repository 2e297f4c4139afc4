// The sign-in card's requests: what each form sends, the client checks, the
// success steps, failures, one request at a time, and outcomes that arrive
// after a mode change or after the panel has gone.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "launcher/account_ui/account_panel.h"
#include "tests/launcher/account_ui/panel_test_support.h"
#include "tests/support/case_names.h"

namespace olvane_launcher::account_ui {
namespace {

using testing::FakeAccount;
using testing::type_into;
using testing::UiQueue;

// The notice expected once a code has been sent. Creation, reset and resend all compare against
// it.
const std::string code_notice = "The code works for 10 minutes. Check your spam folder if it hasn't arrived.";
// The one sentence for both refusals of the sign-in form, an e-mail that is blank and a password
// that is empty.
const std::string enter_both = "Enter your email address and your password.";

// A text field's perform wants a clipboard even for Enter. This one has nothing to read and drops
// what is written, so the tests stay away from the system's clipboard.
class NoClipboard : public Clipboard {
 public:
  std::optional<std::string> read_text() override { return std::nullopt; }
  void write_text(std::string_view) override {}
};

// Outcomes wait in the ui queue until a test runs them. Between submit() and finish() a test can
// therefore look at the busy panel for as long as it likes.
class PanelRequests : public testing::PanelFixture {
 protected:
  // Runs the outcome of the running request on the "UI thread".
  void finish() {
    ASSERT_TRUE(panel->busy());
    // Takes one entry from the queue, so each request needs its own finish(). An Enter key adds an
    // entry in front of that one, which the test must run first. The ASSERT lines end just this
    // helper and not the test that called it.
    ASSERT_TRUE(ui.run_one());
    EXPECT_FALSE(panel->busy());
  }

  void fill(std::string_view email, std::string_view password, std::string_view again = "",
            std::string_view code = "") {
    // The fields are set whatever form is showing, also those the form does not draw. Leaving out
    // the last two arguments gives them empty text.
    type_into(panel->email_field(), email);
    type_into(panel->password_field(), password);
    type_into(panel->password_again_field(), again);
    type_into(panel->code_field(), code);
  }
};

// One row of the sign-in check. The text in sent is the line FakeAccount logs, the request's name
// and its arguments joined by bars.
struct SignInCheck {
  const char* what;
  std::string email;
  std::string password;
  std::optional<std::string> sent;  // none: refused with the sentence
};

// The fixture already derives from gtest's Test, so the parameter comes through
// WithParamInterface; TestWithParam would bring in a second Test base.
class SignInForm : public PanelRequests, public ::testing::WithParamInterface<SignInCheck> {};

TEST_P(SignInForm, ChecksThenSendsTheTextsAsTyped) {
  const SignInCheck& c = GetParam();
  fill(c.email, c.password);
  panel->submit();
  if (!c.sent) {
    // A refusal is complete when submit() returns: the sentence is set, nothing waits in the queue
    // and the account was not asked.
    EXPECT_FALSE(panel->busy()) << c.what;
    EXPECT_EQ(panel->error(), enter_both) << c.what;
    EXPECT_EQ(ui.pending(), 0u);
    EXPECT_TRUE(account->calls().empty()) << c.what;
    return;
  }
  EXPECT_TRUE(panel->busy()) << c.what;
  finish();
  // The log is read after finish(), when the job has surely made its call.
  EXPECT_EQ(account->calls(), std::vector<std::string>{*c.sent}) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SignInForm,
    ::testing::Values(SignInCheck{"e-mail of spaces and tabs", " \t ", "pw", std::nullopt},
                      SignInCheck{"empty e-mail", "", "pw", std::nullopt},
                      SignInCheck{"e-mail of an ideographic space", "\u3000", "pw", std::nullopt},
                      SignInCheck{"empty password", "me@example.com", "", std::nullopt},
                      SignInCheck{"password of spaces is sent unchanged", "me@example.com", "   ",
                                  "sign_in|me@example.com|   "},
                      SignInCheck{"spaces around the e-mail are kept", "  me@example.com ", "pw",
                                  "sign_in|  me@example.com |pw"}),
    test_support::CaseName());

TEST_F(PanelRequests, SignInSuccessEmptiesTheSecretsAndKeepsTheForm) {
  // The sign-in form does not use the last two fields. They are filled to show that success
  // empties them along with the password.
  fill("me@example.com", "hunter22", "x", "y");
  panel->submit();
  EXPECT_FALSE(panel->error());
  finish();
  EXPECT_TRUE(panel->mode().is<PanelMode::SignIn>());
  EXPECT_EQ(panel->email_field().content(), "me@example.com");
  EXPECT_EQ(panel->password_field().content(), "");
  EXPECT_EQ(panel->password_again_field().content(), "");
  EXPECT_EQ(panel->code_field().content(), "");
  EXPECT_FALSE(panel->error());
}

TEST_F(PanelRequests, FailureShowsTheSentenceAndKeepsEveryField) {
  // The account's sentence is shown word for word. The panel adds nothing to it and does not
  // choose a text of its own.
  account->result = launcher_core::unexpected(std::string("That email address or password isn't right."));
  fill("me@example.com", "wrong-password");
  panel->submit();
  finish();
  EXPECT_EQ(panel->error(), "That email address or password isn't right.");
  EXPECT_EQ(panel->password_field().content(), "wrong-password");
  // The form can be sent again at once.
  account->result = RequestResult(std::optional<CodeSent>{});
  // Works without typing again, because the failure left the password in its field.
  panel->submit();
  EXPECT_FALSE(panel->error());  // cleared when the request starts
  finish();
  EXPECT_EQ(account->calls().size(), 2u);
}

TEST_F(PanelRequests, AccountCreationMovesToTheCodeWithTheAnswersAddress) {
  panel->create_clicked();
  // The typed address has spaces and capitals and the answer's has not. The request below carries
  // the typed text, while the new mode carries the answer's address.
  fill("  Me@Example.com ", "new-password", "new-password");
  account->result = RequestResult(std::optional<CodeSent>(CodeSent{"me@example.com"}));
  // Counting starts after create_clicked(), so the check below is about the success step alone.
  account->give_ups = 0;
  panel->submit();
  finish();
  EXPECT_EQ(account->calls(), std::vector<std::string>{"sign_up|  Me@Example.com |new-password"});
  EXPECT_EQ(panel->mode(), PanelMode(PanelMode::CheckEmail{"me@example.com"}));
  EXPECT_EQ(panel->notice(), code_notice);
  EXPECT_FALSE(panel->error());
  EXPECT_EQ(panel->password_field().content(), "");
  EXPECT_EQ(panel->password_again_field().content(), "");
  EXPECT_EQ(account->give_ups, 0);  // the code step needs the pending session
  EXPECT_EQ(focused.back(), FocusTarget::CodeField);
}

TEST_F(PanelRequests, CreationChecksTheNewPasswordBeforeSending) {
  panel->create_clicked();
  // "short" is the same in both fields and fails on its 5 characters. The second pair has 11 and
  // 12 characters, passes the length check and fails on sameness. The second sentence replaces the
  // first.
  fill("me@example.com", "short", "short");
  panel->submit();
  EXPECT_EQ(panel->error(), "A password is 8 to 128 characters.");
  fill("me@example.com", "long-enough", "long-enough!");
  panel->submit();
  EXPECT_EQ(panel->error(), "The two passwords aren't the same.");
  EXPECT_FALSE(panel->busy());
  EXPECT_TRUE(account->calls().empty());
}

TEST_F(PanelRequests, CodeFormSendsOnlyTheCodeEvenWhenEmpty) {
  panel->set_mode(PanelMode::CheckEmail{"me@example.com"});
  // Typed to show that it is left out: the logged line is "verify|", with an empty code after the
  // bar and no address.
  type_into(panel->email_field(), "typed@example.com");
  panel->submit();
  finish();
  EXPECT_EQ(account->calls(), std::vector<std::string>{"verify|"});
}

TEST_F(PanelRequests, ResetThenChooseNewPasswordUsesTheModesAddress) {
  panel->forgot_clicked();
  fill("", "");
  account->result = RequestResult(std::optional<CodeSent>(CodeSent{"reset@example.com"}));
  panel->submit();  // no client check: an empty e-mail is sent
  finish();
  EXPECT_EQ(panel->mode(), PanelMode(PanelMode::ChooseNewPassword{"reset@example.com"}));
  EXPECT_EQ(panel->notice(), code_notice);

  type_into(panel->email_field(), "other@example.com");
  type_into(panel->code_field(), " 123456 ");
  type_into(panel->password_field(), "brand-new-pw");
  type_into(panel->password_again_field(), "brand-new-pw");
  account->result = RequestResult(std::optional<CodeSent>{});
  panel->submit();
  finish();
  EXPECT_EQ(account->calls(), (std::vector<std::string>{"reset|", "confirm|reset@example.com| 123456 |brand-new-pw"}));
  EXPECT_EQ(panel->password_field().content(), "");
  EXPECT_EQ(panel->code_field().content(), "");
  EXPECT_EQ(panel->notice(), code_notice);  // the success step does not clear it
}

TEST_F(PanelRequests, ResendReplacesTheNoticeAndKeepsTheErrorLineEmpty) {
  panel->set_mode(PanelMode::CheckEmail{"me@example.com"});
  // Sets up an error line first, so that the resend has something to clear.
  account->result = launcher_core::unexpected(std::string("That code isn't right."));
  panel->submit();
  finish();
  EXPECT_EQ(panel->error(), "That code isn't right.");
  account->result = RequestResult(std::optional<CodeSent>(CodeSent{"me@example.com"}));
  panel->resend_clicked();
  finish();
  EXPECT_FALSE(panel->error());
  EXPECT_EQ(panel->notice(), code_notice);
  // The resend answers with an address as creation does, yet the panel stays in the form it was
  // in.
  EXPECT_EQ(panel->mode(), PanelMode(PanelMode::CheckEmail{"me@example.com"}));
  // Leaving the form clears both lines again.
  panel->back_clicked();
  EXPECT_FALSE(panel->notice());
  EXPECT_FALSE(panel->error());
}

TEST_F(PanelRequests, ProviderStartsTheBrowserSignInThenFocusesThePanel) {
  // Makes the fake's browser request put a flow in its snapshot, which is what turns the card into
  // BrowserFlow at the end.
  account->start_flow_on_browser_sign_in = true;
  account->snapshot_value.providers = {SignInProvider::Apple, SignInProvider::Google};
  focused.clear();
  // find returns a pointer into the card, so the card is kept in a variable until activate has
  // used it.
  const CardView card = panel->card();
  ASSERT_NE(card.find("google"), nullptr);
  panel->activate(*card.find("google"));
  finish();
  EXPECT_EQ(account->calls(), std::vector<std::string>{"browser|google"});
  EXPECT_EQ(focused, std::vector<FocusTarget>{FocusTarget::Panel});
  EXPECT_EQ(panel->card().content, CardContent::BrowserFlow);
}

TEST_F(PanelRequests, RetryWhileStillUnreachableSucceedsAndTheCardStaysUnreachable) {
  // Replaces the fixture's ready snapshot by a default one, so no providers or e-mail form are
  // left over beside the Unreachable status.
  account->snapshot_value = CardSnapshot{};
  account->snapshot_value.account = AccountStatus::Unreachable;
  focused.clear();
  const CardView card = panel->card();
  ASSERT_NE(card.find("retry"), nullptr);
  panel->activate(*card.find("retry"));
  finish();
  EXPECT_EQ(account->calls(), std::vector<std::string>{"discovery"});
  // The request itself succeeded, so there is no error. The card is drawn from the account's
  // snapshot, which still says Unreachable, and not from the request's success.
  EXPECT_FALSE(panel->error());
  EXPECT_EQ(focused, std::vector<FocusTarget>{FocusTarget::Panel});
  EXPECT_EQ(panel->card().content, CardContent::Unreachable);
}

TEST_F(PanelRequests, AJobThatFaultsEndsWithTheGenericSentence) {
  // An exception in the job has to arrive as an ordinary failure. If it got lost, the panel would
  // stay busy and the clicks that start work would go on doing nothing.
  account->throw_in_job = true;
  fill("me@example.com", "pw");
  panel->submit();
  finish();
  EXPECT_EQ(panel->error(), "Something went wrong. Try again.");
  account->throw_in_job = false;
  // submit_clicked() does nothing on a busy panel, so a new busy state proves that the faulted
  // request really ended.
  panel->submit_clicked();
  EXPECT_TRUE(panel->busy());  // usable again
  finish();
}

TEST_F(PanelRequests, EnterInAFieldSubmitsOnceTheKeyIsHandled) {
  NoClipboard clipboard;
  fill("", "pw");
  // Enter puts the submit in the ui queue instead of running it at once. The sentence therefore
  // appears after run_one() and not before.
  panel->code_field().perform(text_field::Enter{}, clipboard);
  EXPECT_FALSE(panel->error());  // not inside the key handler
  ASSERT_TRUE(ui.run_one());
  EXPECT_EQ(panel->error(), enter_both);
  type_into(panel->email_field(), "me@example.com");
  panel->password_field().perform(text_field::Enter{}, clipboard);
  // Runs the queued submit, which starts the request. The finish() below then runs a second entry,
  // the outcome.
  ASSERT_TRUE(ui.run_one());
  EXPECT_TRUE(panel->busy());
  finish();
}

// ---- one request at a time ----

class BusyPanel : public PanelRequests {
 protected:
  void SetUp() override {
    PanelRequests::SetUp();
    // Must be set before submit(): the job then waits at its gate until release(), and the panel
    // stays busy for the whole test body.
    account->hold_at_gate = true;
    fill("me@example.com", "first-password");
    panel->submit();
    ASSERT_TRUE(panel->busy());
  }
};

TEST_F(BusyPanel, ClicksThatStartWorkDoNothingWhileBusy) {
  redraws = 0;
  // Emptied so that a submit_clicked() that got as far as the form's check would leave the
  // enter_both sentence. No error below means the busy test comes first.
  fill("", "");
  panel->submit_clicked();  // even with an incomplete form: nothing at all
  panel->resend_clicked();
  panel->provider_clicked(SignInProvider::Apple);
  panel->retry_clicked();
  panel->reopen_clicked();
  panel->cancel_flow_clicked();
  EXPECT_EQ(redraws, 0);
  EXPECT_FALSE(panel->error());
  EXPECT_EQ(account->reopens, 0);
  EXPECT_EQ(account->cancels, 0);
  account->release();
  finish();
  // One call, with the texts from SetUp: none of the clicks was kept for later either.
  EXPECT_EQ(account->calls(), std::vector<std::string>{"sign_in|me@example.com|first-password"});
}

TEST_F(BusyPanel, EnterStillRunsTheCheckButStartsNothing) {
  NoClipboard clipboard;
  // Enter takes another path than the button. It reaches the form's check although a request is
  // running, so a blank e-mail still brings up the sentence.
  type_into(panel->email_field(), "  ");
  panel->email_field().perform(text_field::Enter{}, clipboard);
  ASSERT_TRUE(ui.run_one());
  EXPECT_EQ(panel->error(), enter_both);
  type_into(panel->email_field(), "me@example.com");
  panel->email_field().perform(text_field::Enter{}, clipboard);  // passes the check, refused silently
  ASSERT_TRUE(ui.run_one());
  account->release();
  finish();
  // The second Enter had a complete form and still added no call, neither at once nor after the
  // first request ended.
  EXPECT_EQ(account->calls().size(), 1u);
}

TEST_F(BusyPanel, TheJobWorksOnTheTextsTakenAtTheStart) {
  // The job must hold its own copy of the texts. Reading the field when the gate opens would send
  // "edited-meanwhile".
  type_into(panel->password_field(), "edited-meanwhile");
  account->release();
  finish();
  EXPECT_EQ(account->calls(), std::vector<std::string>{"sign_in|me@example.com|first-password"});
}

TEST_F(BusyPanel, BackWhileARequestRunsDropsItsOutcome) {
  // A code request supersedes the sign-in form; start over in CreateAccount.
  account->release();
  // Ends the request from SetUp, since a busy panel would refuse the submit below.
  finish();
  panel->create_clicked();
  fill("me@example.com", "new-password", "new-password");
  // If this answer were applied, the panel would jump to the code form with a notice. Both are
  // ruled out at the end.
  account->result = RequestResult(std::optional<CodeSent>(CodeSent{"me@example.com"}));
  panel->submit();
  ASSERT_TRUE(panel->busy());

  // Leaving the form takes effect at once, but it does not end the running request, so the panel
  // cannot start another one yet.
  panel->back_clicked();
  EXPECT_TRUE(panel->mode().is<PanelMode::SignIn>());
  EXPECT_TRUE(panel->busy());  // dimmed until the request ends
  const auto card = panel->card();
  EXPECT_FLOAT_EQ(card.find("submit")->style.opacity, 0.6f);

  redraws = 0;
  account->release();
  finish();
  EXPECT_TRUE(panel->mode().is<PanelMode::SignIn>());
  EXPECT_FALSE(panel->notice());
  EXPECT_FALSE(panel->error());
  // The dropped outcome still causes one redraw, because the busy look has to go away.
  EXPECT_EQ(redraws, 1);
}

TEST_F(BusyPanel, AStaleFailureIsDroppedToo) {
  account->result = launcher_core::unexpected(std::string("Can't reach Olvane accounts right now. Try again soon."));
  // Any change of form makes the outcome stale, not just going back. Otherwise the sign-in failure
  // would appear on the reset form.
  panel->forgot_clicked();
  account->release();
  finish();
  EXPECT_FALSE(panel->error());
  EXPECT_TRUE(panel->mode().is<PanelMode::ResetPassword>());
}

TEST_F(BusyPanel, AnOutcomeForAPanelThatIsGoneIsDropped) {
  // Tells whether reset() really destroyed the panel. A job or callback that held a shared_ptr to
  // it would keep it alive, and expired() would be false.
  std::weak_ptr<AccountPanel> weak = panel;
  panel.reset();
  EXPECT_TRUE(weak.expired());
  account->release();
  ASSERT_TRUE(ui.run_one());  // the delivery runs and finds no panel
  EXPECT_EQ(account->calls().size(), 1u);
}

TEST(PanelShutdown, AJobTheRunTimeDropsEndsWithTheGenericSentence) {
  // The parts are built by hand instead of taken from the fixture, because this test must destroy
  // the run time while the panel and the queue live on.
  UiQueue ui;
  auto runtime = std::make_unique<launcher_core::Runtime>(1, 1);
  auto account = std::make_shared<FakeAccount>();
  account->hold_at_gate = true;
  auto panel = AccountPanel::create(runtime->executor(), account, ui.poster());
  type_into(panel->email_field(), "me@example.com");
  type_into(panel->password_field(), "pw");
  panel->submit();
  // Wait until the job runs and waits at its gate, then stop the run time.
  while (account->calls().empty()) std::this_thread::yield();
  // The gate was never opened, so the job cannot end by itself. The panel must still get an
  // outcome, or it would stay busy for good.
  runtime.reset();
  ASSERT_TRUE(ui.run_one());
  EXPECT_FALSE(panel->busy());
  EXPECT_EQ(panel->error(), "Something went wrong. Try again.");
}

}  // namespace
}  // namespace olvane_launcher::account_ui
