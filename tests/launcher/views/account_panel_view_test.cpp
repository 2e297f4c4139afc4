// The sign-in card's view on the offscreen platform over the real account
// session and the scripted accounts host: what each state shows, where focus
// goes, and that a re-render keeps the items (and the focus) in place.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include <QTest>

#include "launcher/views/account_panel_view.h"
#include "tests/launcher/views/main_window_fixture.h"

namespace olvane_launcher::views {
namespace {

using namespace testing;

const char* usable_discovery = full_discovery;

// Tests script the host's replies or the account state before open(), then mostly poll, since
// replies and focus changes come in through the event loop.
class PanelView : public MainWindowTest {
 protected:
  AccountPanelView* card() { return frame()->card(); }

  // The card may not exist on a given pass of the poll, so the null check has to come before
  // content().
  bool shows(const QString& content) {
    return wait_until([&] { return card() != nullptr && card()->content() == content; });
  }

  // The old text is cleared first, so a field that kept its item across forms doesn't end up with
  // both. No key events are involved: the last test types while a button has the focus and expects
  // it to stay there.
  void type_into(const QString& which, std::string_view text) {
    TextField* field = card()->field(which);
    field->clear();
    field->replace_text_in_range(std::nullopt, text);
  }

  // Good for one picture per test; a test that saves several has to give each its own name.
  std::string screenshot_name() { return "panel-" + test_name(); }
};

TEST_F(PanelView, ConnectingShowsTheHeadingAndCaptionOnly) {
  // The window's activation asks for the discovery document; it never comes.
  Reply waiting;
  waiting.stall_before_head = true;
  host_.answer("GET", "/.well-known/olvane-accounts.json", waiting);
  open();
  // The state isn't expected to change, so there is nothing to poll for. qWait keeps the event
  // loop running for 200 ms, which gives a form or a retry button time to appear before their
  // absence is checked.
  QTest::qWait(200);
  EXPECT_TRUE(shows_text(*window_, "Sign in to Olvane"));
  EXPECT_TRUE(shows_text(*window_, QString::fromUtf8("Connecting to Olvane accounts\u2026")));
  EXPECT_EQ(find_by_id(*window_, "submit"), nullptr);
  EXPECT_EQ(find_by_id(*window_, "retry"), nullptr);
  // There is no field to take the focus, so the panel itself holds it.
  EXPECT_EQ(focused(), "account-panel");
  QQuickItem* card = find_by_id(*window_, "account-card");
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(card->width(), 420);
  save_screenshot(*window_, screenshot_name());
}

TEST_F(PanelView, SignInFormFocusesTheEmailField) {
  load_discovery(usable_discovery);
  open();
  // The focus can arrive some turns of the event loop after open() returns, hence the poll; once
  // it is on the field the form is there, and the checks below can read it directly.
  ASSERT_TRUE(wait_until([&] { return focused() == "email"; })) << focused().toStdString();
  for (const char* id : {"apple", "google", "submit", "forgot", "create"}) {
    EXPECT_NE(find_by_id(*window_, id), nullptr) << id;
  }
  EXPECT_TRUE(shows_text(*window_, "Continue with Apple"));
  EXPECT_TRUE(shows_text(*window_, "or"));
  EXPECT_TRUE(shows_text(*window_, "Forgot your password?"));
  save_screenshot(*window_, screenshot_name());
}

TEST_F(PanelView, UnreachableOffersTryAgain) {
  host_.answer("GET", "/.well-known/olvane-accounts.json", Reply::empty(503));
  // Waits for the request before the window opens, so the failure is already in the account state
  // when the card is first drawn.
  launcher_core::block_on(runtime_->executor(), account::ensure_discovery(state_));
  open();
  ASSERT_TRUE(shows("unreachable"));
  EXPECT_TRUE(shows_text(
      *window_, "Can't reach Olvane accounts right now. Check your internet connection, then try again."));
  QQuickItem* retry = find_by_id(*window_, "retry");
  ASSERT_NE(retry, nullptr);
  // 420 - 64 - 2 = 354 px: the card's width less 32 px on each side and 2 px more.
  EXPECT_EQ(retry->width(), 420 - 2 * 32 - 2);
  EXPECT_EQ(focused(), "account-panel");
  save_screenshot(*window_, screenshot_name());

  // "Try again" loads the document; the form comes and takes the focus.
  host_.answer("GET", "/.well-known/olvane-accounts.json", Reply::json(200, usable_discovery));
  // The new reply has to be in place before the click, because the click is what asks for the
  // document again.
  click("retry");
  ASSERT_TRUE(shows("sign-in"));
  EXPECT_TRUE(wait_until([&] { return focused() == "email"; })) << focused().toStdString();
}

TEST_F(PanelView, FormsByTheirLinksKeepTheEmailFieldItem) {
  load_discovery(usable_discovery);
  open();
  ASSERT_TRUE(wait_until([&] { return focused() == "email"; }));
  // Kept as a pointer to compare identity: an item rebuilt under the same id would fail the checks
  // below.
  QQuickItem* email = window_->activeFocusItem();

  click("create");
  ASSERT_TRUE(shows("create-account"));
  EXPECT_TRUE(shows_text(*window_, "Create an Olvane account"));
  EXPECT_TRUE(shows_text(*window_, "Password (8 or more characters)"));
  EXPECT_TRUE(shows_text(*window_, "Password again"));
  EXPECT_NE(find_by_id(*window_, "back"), nullptr);
  EXPECT_EQ(find_by_id(*window_, "apple"), nullptr);
  // The e-mail row stayed, so did its item, and it holds the focus.
  EXPECT_EQ(window_->activeFocusItem(), email);
  save_screenshot(*window_, "panel-CreateAccount");

  // The link to the reset form is on the sign-in form, so the way there leads back through it. The
  // one field item has to outlast three form changes.
  click("back");
  ASSERT_TRUE(shows("sign-in"));
  click("forgot");
  ASSERT_TRUE(shows("reset-password"));
  EXPECT_TRUE(shows_text(*window_, "We'll email you a code to choose a new one."));
  EXPECT_TRUE(shows_text(*window_, "Send code"));
  EXPECT_EQ(window_->activeFocusItem(), email);
  save_screenshot(*window_, "panel-ResetPassword");
}

TEST_F(PanelView, CodeFormsFocusTheCodeField) {
  load_discovery(usable_discovery);
  // The adjacent raw strings join into one JSON object. The replies are set before open(), so the
  // clicks below find them ready.
  host_.answer("POST", "/v1/guest-sessions", Reply::json(200, R"({"subject":"g","game":"launcher",)"
                                                              R"("isAnonymous":true,"sessionToken":"guest-1"})"));
  host_.answer("POST", "/v1/account/sign-up",
               Reply::json(200, R"({"email":"ada@example.com","resendAfterSeconds":60})"));
  host_.answer("POST", "/v1/password-reset",
               Reply::json(200, R"({"email":"ada@example.com","resendAfterSeconds":60})"));
  host_.answer("DELETE", "/v1/session", Reply::empty(204));
  open();
  click("create");
  ASSERT_TRUE(shows("create-account"));
  type_into("email", "ada@example.com");
  type_into("password", "a-long-password");
  // Both password fields get the same 15 characters, which meets the minimum of 8 that the form
  // states.
  type_into("password-again", "a-long-password");
  click("submit");
  ASSERT_TRUE(shows("check-email"));
  EXPECT_TRUE(shows_text(*window_, "Enter the 6-digit code from the email we sent to ada@example.com."));
  EXPECT_TRUE(shows_text(*window_, "The code works for 10 minutes. Check your spam folder if it hasn't arrived."));
  EXPECT_NE(find_by_id(*window_, "resend"), nullptr);
  EXPECT_NE(find_by_id(*window_, "back"), nullptr);
  EXPECT_TRUE(wait_until([&] { return focused() == "code"; })) << focused().toStdString();
  save_screenshot(*window_, "panel-CheckEmail");

  click("back");
  ASSERT_TRUE(shows("sign-in"));
  click("forgot");
  ASSERT_TRUE(shows("reset-password"));
  // No address is typed for the reset: the step relies on the one entered in the create-account
  // form still being in the e-mail field.
  click("submit");
  ASSERT_TRUE(shows("choose-new-password"));
  EXPECT_TRUE(shows_text(*window_, "Enter the 6-digit code from the email we sent to ada@example.com. A new "
                                   "password signs this account out everywhere else."));
  EXPECT_TRUE(shows_text(*window_, "New password (8 or more characters)"));
  EXPECT_TRUE(shows_text(*window_, "Set password and sign in"));
  EXPECT_TRUE(wait_until([&] { return focused() == "code"; })) << focused().toStdString();
  save_screenshot(*window_, "panel-ChooseNewPassword");
}

TEST_F(PanelView, BrowserSignInHidesTheFormUntilCancelled) {
  load_discovery(usable_discovery);
  // The url points back at the scripted host, and the flow id "f1" has to match the result route
  // set below.
  host_.answer("POST", "/v1/provider-sign-in",
               Reply::json(200, R"({"url":")" + host_.origin() + R"(/flows/f1","flow":"f1","pollSeconds":1})"));
  Reply waiting;
  waiting.stall_before_head = true;
  // The result never arrives, so the flow stays open until the test cancels it.
  host_.answer("POST", "/v1/provider-flows/f1/result", waiting);
  open();
  click("google");
  // Each pass renders before it looks, so the poll sees a change in the account state without
  // waiting for the view to redraw by itself.
  ASSERT_TRUE(wait_until([&] {
    card()->render();
    return card()->content() == "browser-flow";
  }));
  EXPECT_TRUE(shows_text(*window_, "Continue in your browser"));
  EXPECT_TRUE(shows_text(*window_, "Finish signing in with Google on the page that opened, then come back here. "
                                   "The launcher signs in by itself."));
  EXPECT_NE(find_by_id(*window_, "reopen"), nullptr);
  EXPECT_NE(find_by_id(*window_, "cancel-flow"), nullptr);
  EXPECT_EQ(find_by_id(*window_, "submit"), nullptr);
  // The fields are gone with the form, so the focus goes to the panel.
  EXPECT_TRUE(wait_until([&] { return focused() == "account-panel"; })) << focused().toStdString();
  save_screenshot(*window_, screenshot_name());

  click("cancel-flow");
  ASSERT_TRUE(wait_until([&] {
    card()->render();
    return card()->content() == "sign-in";
  }));
}

TEST_F(PanelView, FlowErrorShowsAboveTheSubmitButton) {
  load_discovery(usable_discovery);
  {
    auto locked = state_->lock();
    locked->flow_error = "Signing in with Google didn't finish. Try again.";
  }
  open();
  QQuickItem* message = find_by_id(*window_, "box-MessageLine");
  EXPECT_EQ(message, nullptr) << "inside the submit column, not a card child";
  EXPECT_TRUE(shows_text(*window_, "Signing in with Google didn't finish. Try again."));
  save_screenshot(*window_, screenshot_name());
}

TEST_F(PanelView, FocusAndItemsSurviveARenderWhileBusy) {
  load_discovery(usable_discovery);
  Reply waiting;
  waiting.stall_before_head = true;
  // A sign-in without an answer keeps the panel busy for the rest of the test.
  host_.answer("POST", "/v1/sign-in", waiting);
  open();
  QQuickItem* google = find_by_id(*window_, "google");
  ASSERT_NE(google, nullptr);
  google->forceActiveFocus();
  type_into("email", "ada@example.com");
  type_into("password", "secret-password");
  // Submitted through the panel and not by a click on the button, so the focus stays on "google".
  card()->panel().submit();
  ASSERT_TRUE(card()->busy());
  card()->render();
  // Every button dims; the focused one is still the same item.
  EXPECT_EQ(window_->activeFocusItem(), google);
  EXPECT_EQ(find_by_id(*window_, "google"), google);
  EXPECT_NEAR(find_by_id(*window_, "submit")->opacity(), 0.6, 1e-6);
  EXPECT_NEAR(google->opacity(), 0.6, 1e-6);
  // "forgot" is a link and keeps its full opacity while the buttons dim to 0.6.
  EXPECT_NEAR(find_by_id(*window_, "forgot")->opacity(), 1.0, 1e-6);
  // The focused button shows its ring (the card's rings show without Tab).
  EXPECT_EQ(google->property("border").value<QObject*>()->property("color").value<QColor>(), QColor("#ECE9E4"));
  save_screenshot(*window_, screenshot_name());
}

}  // namespace
}  // namespace olvane_launcher::views
