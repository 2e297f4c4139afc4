// The root view's render model for every account state the window can meet:
// the header's texts, the body's choice, the sign-in card's children with
// their keys, and the decisions a render takes about the view's own state.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "launcher/account_ui/card.h"
#include "launcher/view_models/element_keys.h"
#include "launcher/view_models/root_model.h"

namespace olvane_launcher {
namespace {

using account_ui::AccountStatus;
using account_ui::CardContent;
using account_ui::CardElement;
using account_ui::CardSnapshot;
using account_ui::PanelMode;
using account_ui::SignInProvider;

// The base for the snapshots below: accounts are ready, with both providers and e-mail sign-in on
// offer, so the sign-in form has its provider buttons, the divider and the e-mail fields. The
// providers' order matters, since a test below expects the keys "apple" and "google" in that
// order.
CardSnapshot ready() {
  CardSnapshot snapshot;
  snapshot.account = AccountStatus::Ready;
  snapshot.providers = {SignInProvider::Apple, SignInProvider::Google};
  snapshot.email_sign_in = true;
  return snapshot;
}

// The status alone differs from ready(); the providers stay in, so the Connecting and Unreachable
// cases show that the status is enough to keep the form off the card.
CardSnapshot with(AccountStatus status) {
  CardSnapshot snapshot = ready();
  snapshot.account = status;
  return snapshot;
}

// The snapshot half of a signed-in state. inputs_signed_in() adds the signed_in flag, which the
// root model takes as a separate input.
CardSnapshot signed_in(std::string label) {
  CardSnapshot snapshot = ready();
  snapshot.account = AccountStatus::SignedIn;
  snapshot.label = std::move(label);
  return snapshot;
}

// One state of the window with what it should look like. window_cases() fills it by position in
// braces, so a new member belongs at the end, or the existing cases have to change with it.
struct WindowCase {
  std::string name;
  RootInputs inputs;
  PanelMode mode = PanelMode::SignIn{};
  // An error held by the panel before the render. The cases that set one expect it to stay off the
  // card, so a case where it should appear needs a different check in the test body.
  std::optional<std::string> panel_error;
  // Expected header and body.
  RootModel model;
  // Expected card (signed out only): its content, its children's keys and
  // texts that must appear in it.
  CardContent content = CardContent::SignIn;
  // Compared as a whole list with the card's direct children, so both order and number count.
  std::vector<std::string> keys;
  // Looked for anywhere in the card's tree; each has to equal an element's full text, not just a
  // part of it. An empty list checks nothing.
  std::vector<std::string> texts;
};

// Leaves signed_in and offline at their defaults, so the expected body is the sign-in card.
RootInputs signed_out(CardSnapshot snapshot) {
  RootInputs inputs;
  inputs.snapshot = std::move(snapshot);
  return inputs;
}

// Sets the flag and the snapshot together so that they agree; the SnapshotChangedBetweenReads case
// replaces the snapshot afterwards to make them differ.
RootInputs inputs_signed_in(std::string label, bool offline) {
  RootInputs inputs;
  inputs.signed_in = true;
  inputs.snapshot = signed_in(std::move(label));
  inputs.offline = offline;
  return inputs;
}

std::vector<WindowCase> window_cases() {
  // A default RootModel is what signed-out cases expect: no notice, no restart label, no account
  // label and the sign-in card as body. Where a model is written in braces below, its members come
  // in the order notice, restart label, account label, body.
  const RootModel card_body{};
  std::vector<WindowCase> cases;
  cases.push_back({"Connecting", signed_out(with(AccountStatus::Connecting)), PanelMode::SignIn{}, "kept",
                   card_body, CardContent::Connecting, {"heading", "caption"},
                   {"Sign in to Olvane", "Connecting to Olvane accounts\u2026"}});
  cases.push_back({"Unreachable", signed_out(with(AccountStatus::Unreachable)), PanelMode::SignIn{}, "kept",
                   card_body, CardContent::Unreachable, {"heading", "caption", "retry"},
                   {"Can't reach Olvane accounts right now. Check your internet connection, then try again.",
                    "Try again"}});
  // The full form. Its key order is relied on elsewhere: the ElementKeys test reaches into this
  // card by index, with "buttons" at 2, "or" at 3 and "submit-column" at 6.
  cases.push_back({"SignIn", signed_out(ready()), PanelMode::SignIn{}, std::nullopt, card_body,
                   CardContent::SignIn,
                   {"heading", "caption", "buttons", "or", "labelled-email", "labelled-password", "submit-column",
                    "links"},
                   {"Continue with Apple", "Continue with Google", "Email", "Password", "Sign in",
                    "Forgot your password?", "Create an account"}});
  // Same snapshot as SignIn, so the missing provider buttons and divider come from the mode alone.
  cases.push_back({"CreateAccount", signed_out(ready()), PanelMode::CreateAccount{}, std::nullopt, card_body,
                   CardContent::CreateAccount,
                   {"heading", "caption", "labelled-email", "labelled-password", "labelled-password-again",
                    "submit-column", "back"},
                   {"Create an Olvane account", "Password (8 or more characters)", "Password again",
                    "Create account", "Back to sign in"}});
  // The address travels inside the mode and the caption is built from it; this form has no e-mail
  // field to read it from.
  cases.push_back({"CheckEmail", signed_out(ready()), PanelMode::CheckEmail{"ada@example.com"}, std::nullopt,
                   card_body, CardContent::CheckEmail,
                   {"heading", "caption", "labelled-code", "submit-column", "links"},
                   {"Enter the 6-digit code from the email we sent to ada@example.com.", "Finish",
                    "Send a new code", "Back to sign in"}});
  cases.push_back({"ResetPassword", signed_out(ready()), PanelMode::ResetPassword{}, std::nullopt, card_body,
                   CardContent::ResetPassword, {"heading", "caption", "labelled-email", "submit-column", "back"},
                   {"Reset your password", "We'll email you a code to choose a new one.", "Send code"}});
  cases.push_back({"ChooseNewPassword", signed_out(ready()), PanelMode::ChooseNewPassword{"ada@example.com"},
                   std::nullopt, card_body, CardContent::ChooseNewPassword,
                   {"heading", "caption", "labelled-code", "labelled-password", "labelled-password-again",
                    "submit-column", "back"},
                   {"Choose a new password", "New password (8 or more characters)", "New password again",
                    "Set password and sign in"}});
  {
    CardSnapshot flow = ready();
    // A browser sign-in in progress outranks the panel's mode: the mode says CreateAccount, yet
    // the card is BrowserFlow. The caption takes the provider's name from this member.
    flow.flow_in_progress = SignInProvider::Google;
    cases.push_back({"FlowInProgress", signed_out(flow), PanelMode::CreateAccount{}, "hidden", card_body,
                     CardContent::BrowserFlow, {"heading", "caption", "buttons"},
                     {"Continue in your browser",
                      "Finish signing in with Google on the page that opened, then come back here. The launcher "
                      "signs in by itself.",
                      "Open the page again", "Cancel"}});
  }
  {
    CardSnapshot failed = ready();
    // The snapshot's flow error does appear on the card, unlike the panel errors in the cases
    // above. The child keys are the same as for SignIn because the message goes inside
    // "submit-column".
    failed.flow_error = "The sign-in in the browser didn't finish. Try again.";
    cases.push_back({"FlowError", signed_out(failed), PanelMode::SignIn{}, std::nullopt, card_body,
                     CardContent::SignIn,
                     {"heading", "caption", "buttons", "or", "labelled-email", "labelled-password", "submit-column",
                      "links"},
                     {"The sign-in in the browser didn't finish. Try again."}});
  }
  {
    CardSnapshot offline = ready();
    RootInputs inputs = signed_out(offline);
    inputs.offline = true;  // no account: the offline text is not shown
    cases.push_back({"SignedOutOffline", inputs, PanelMode::SignIn{}, std::nullopt, card_body, CardContent::SignIn,
                     {"heading", "caption", "buttons", "or", "labelled-email", "labelled-password", "submit-column",
                      "links"},
                     {}});
  }
  {
    RootInputs inputs = signed_out(with(AccountStatus::Unreachable));
    // A staged update is offered without an account too; the restart label follows staged_version
    // and not the sign-in.
    inputs.staged_version = "0.2.0";
    RootModel model;
    model.restart_label = "Restart to update the launcher to 0.2.0";
    cases.push_back({"SignedOutWithStagedUpdate", inputs, PanelMode::SignIn{}, std::nullopt, model,
                     CardContent::Unreachable, {"heading", "caption", "retry"}, {}});
  }
  cases.push_back({"SignedIn", inputs_signed_in("ada@example.com", false), PanelMode::SignIn{}, std::nullopt,
                   RootModel{std::nullopt, std::nullopt, "ada@example.com", RootBody::LibraryPage}, CardContent::SignIn, {}, {}});
  // When signed in, the offline flag alone is enough for the notice; compare SignedOutOffline,
  // where the same flag gives none.
  cases.push_back({"SignedInOffline", inputs_signed_in("ada@example.com", true), PanelMode::SignIn{}, std::nullopt,
                   RootModel{"Can't reach the download server. Installed games still play.", std::nullopt,
                             "ada@example.com", RootBody::LibraryPage}, CardContent::SignIn, {}, {}});
  {
    RootInputs inputs = inputs_signed_in("ada@example.com", true);
    inputs.staged_version = "1.4.0-beta.2";
    // The header has one notice, and an error takes it ahead of the offline text: both inputs are
    // set here and only the error comes out. The restart label has its own member, so it shows
    // alongside.
    inputs.error = "No launcher update is ready";
    cases.push_back({"SignedInStagedUpdateAndError", inputs, PanelMode::SignIn{}, std::nullopt,
                     RootModel{"No launcher update is ready", "Restart to update the launcher to 1.4.0-beta.2",
                               "ada@example.com", RootBody::LibraryPage}, CardContent::SignIn, {}, {}});
  }
  {
    // The two account reads of a render disagree: the header follows the
    // snapshot, the body the signed-in answer.
    RootInputs inputs = inputs_signed_in("ada@example.com", true);
    // The offline flag is still true here, but no notice is expected: the offline text depends on
    // the snapshot's status and not on the signed_in flag.
    inputs.snapshot = ready();
    cases.push_back({"SnapshotChangedBetweenReads", inputs, PanelMode::SignIn{}, std::nullopt,
                     RootModel{std::nullopt, std::nullopt, std::nullopt, RootBody::LibraryPage}, CardContent::SignIn, {}, {}});
  }
  {
    // An empty label still shows the account area and "Sign out".
    cases.push_back({"SignedInEmptyLabel", inputs_signed_in("", false), PanelMode::SignIn{}, std::nullopt,
                     RootModel{std::nullopt, std::nullopt, "", RootBody::LibraryPage}, CardContent::SignIn, {}, {}});
  }
  return cases;
}

// Walks the tree depth first, a parent's text before its children's, and appends to out without
// clearing it. An element with no text of its own adds nothing, but its children are still
// visited.
void collect_texts(const std::vector<CardElement>& elements, std::vector<std::string>& out) {
  for (const CardElement& element : elements) {
    if (!element.text.empty()) out.push_back(element.text);
    collect_texts(element.children, out);
  }
}

// Keys are unique among the siblings of every list of the tree.
void expect_unique_keys(const std::vector<CardElement>& elements) {
  // A set drops repeats, so equal sizes mean that no key occurs twice. Only siblings are compared:
  // the same key may turn up again in another list of the tree. A list without elements passes as
  // 0 == 0 and ends the recursion.
  const std::vector<std::string> keys = element_keys(elements);
  EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), keys.size());
  for (const CardElement& element : elements) expect_unique_keys(element.children);
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in WindowCase's namespace.
// Without it a failing case would be printed as raw bytes.
void PrintTo(const WindowCase& c, std::ostream* os) { *os << c.name; }

class WindowStates : public ::testing::TestWithParam<WindowCase> {};

TEST_P(WindowStates, HeaderBodyAndCard) {
  const WindowCase& c = GetParam();
  EXPECT_EQ(root_model(c.inputs), c.model);
  // A signed-in case ends here, so the content, keys and texts it carries are not looked at.
  if (c.model.body != RootBody::SignInCard) return;

  // Built from the same snapshot that root_model() has just been given, so the header and the card
  // are checked for one and the same state.
  const account_ui::CardView card =
      account_ui::build_card(c.mode, c.panel_error, std::nullopt, false, c.inputs.snapshot);
  EXPECT_EQ(card.content, c.content);
  EXPECT_EQ(element_keys(card.children), c.keys);
  expect_unique_keys(card.children);
  std::vector<std::string> texts;
  collect_texts(card.children, texts);
  for (const std::string& text : c.texts) {
    EXPECT_NE(std::find(texts.begin(), texts.end(), text), texts.end()) << text;
  }
  // A panel error never shows while connecting, unreachable or in a browser
  // sign-in; it stays in the panel for later.
  if (c.panel_error) {
    EXPECT_EQ(std::find(texts.begin(), texts.end(), *c.panel_error), texts.end());
  }
}

// The case name becomes part of the test's name, so GoogleTest accepts only letters, digits and
// underscores in it, and no two cases may share one.
INSTANTIATE_TEST_SUITE_P(Root, WindowStates, ::testing::ValuesIn(window_cases()),
                         [](const ::testing::TestParamInfo<WindowCase>& info) { return info.param.name; });

TEST(RootModel, LabelAndNoticeArePassedThroughAsTheyAre) {
  // Markup, right-to-left text, control characters and very long labels are
  // data; the view draws them as plain text.
  const std::string label = "\u202Eadmin\x07<b>" + std::string(10000, 'x');
  RootInputs inputs = inputs_signed_in(label, false);
  inputs.error = "<a href=\"x\">click</a>";
  const RootModel model = root_model(inputs);
  EXPECT_EQ(model.account_label, label);
  EXPECT_EQ(model.notice, "<a href=\"x\">click</a>");
}

TEST(RootStep, CardLifetimeAndOneRefreshPerSignIn) {
  // A run: signed out at start, a sign-in in the card, a few redraws, a
  // sign-out and a second sign-in.
  struct Render {
    bool signed_in;
    // Members not named in the braces keep their defaults, and the whole step is compared, so an
    // unexpected extra action fails the test too.
    RootStep expected;
  };
  // The first render makes the card and the second leaves it alone. Signing in drops the card,
  // takes the focus to the root and starts the refresh; the redraws after it only carry
  // refresh_started on. Signing out makes a card again and lets refresh_started fall back to
  // false, so the last row refreshes a second time.
  const std::vector<Render> run = {
      {false, {.make_card = true}},
      {false, {}},
      {true, {.drop_card = true, .focus_root = true, .spawn_refresh = true, .refresh_started = true}},
      {true, {.refresh_started = true}},
      {true, {.refresh_started = true}},
      {false, {.make_card = true}},
      {false, {}},
      {true, {.drop_card = true, .focus_root = true, .spawn_refresh = true, .refresh_started = true}},
  };
  // What a view has to remember between renders. root_step() gets both as arguments and the loop
  // applies its answer, so each render builds on the one before.
  bool has_card = false;
  bool refresh_started = false;
  for (std::size_t i = 0; i < run.size(); ++i) {
    const RootStep step = root_step(run[i].signed_in, has_card, refresh_started);
    EXPECT_EQ(step, run[i].expected) << "render " << i;
    if (step.make_card) has_card = true;
    if (step.drop_card) has_card = false;
    // Replaced outright, not combined with the old value. Holding on to an earlier true would
    // leave the second sign-in without its refresh.
    refresh_started = step.refresh_started;
  }
}

TEST(RootStep, RestoredSignInRefreshesOnceAndLeavesFocusAlone) {
  // Signed in without a card on screen: there is nothing to drop, so the focus isn't moved either.
  // In the run above the sign-in met a card and set both.
  EXPECT_EQ(root_step(true, false, false),
            (RootStep{.spawn_refresh = true, .refresh_started = true}));
  // With the refresh already started, a further render asks for nothing and only keeps the flag.
  EXPECT_EQ(root_step(true, false, true), (RootStep{.refresh_started = true}));
}

TEST(CorrectedSelection, FirstRowUnlessTheSelectionIsARow) {
  const std::vector<std::string> rows = {"ember-drift", "tidewatch", "lumen"};
  EXPECT_EQ(corrected_selection(std::nullopt, {}), std::nullopt);
  // With no rows to fall back on, even a given selection is cleared.
  EXPECT_EQ(corrected_selection("tidewatch", {}), std::nullopt);
  EXPECT_EQ(corrected_selection(std::nullopt, rows), "ember-drift");
  EXPECT_EQ(corrected_selection("lumen", rows), "lumen");
  // An id that is not among the rows is treated like no selection at all.
  EXPECT_EQ(corrected_selection("gone", rows), "ember-drift");
  // Compared byte for byte: no trimming, no case folding.
  EXPECT_EQ(corrected_selection("lumen\n", rows), "ember-drift");
  EXPECT_EQ(corrected_selection("Lumen", rows), "ember-drift");
}

TEST(ElementKeys, RowsThatStayKeepTheirKeyAcrossForms) {
  const CardSnapshot snapshot = ready();
  // Both cards come from one snapshot and differ only in the mode, so a difference in their keys
  // is the form's doing.
  const auto sign_in = account_ui::build_card(PanelMode::SignIn{}, std::nullopt, std::nullopt, false, snapshot);
  const auto create =
      account_ui::build_card(PanelMode::CreateAccount{}, std::nullopt, std::nullopt, false, snapshot);
  const auto sign_in_keys = element_keys(sign_in.children);
  const auto create_keys = element_keys(create.children);
  // The e-mail field's row (and with it the field item) is the same row in
  // both forms, so an address typed in one is still focused in the other.
  EXPECT_NE(std::find(sign_in_keys.begin(), sign_in_keys.end(), "labelled-email"), sign_in_keys.end());
  EXPECT_NE(std::find(create_keys.begin(), create_keys.end(), "labelled-email"), create_keys.end());
  // Inside the provider column the buttons are keyed by their ids; inside
  // the divider the two rules differ.
  EXPECT_EQ(element_keys(sign_in.find("apple") ? sign_in.children[2].children : std::vector<CardElement>{}),
            (std::vector<std::string>{"apple", "google"}));
  // The divider is child 3 in the key order of the SignIn case. Two of its children would both be
  // "rule", so the second one gets "-2" to keep the siblings' keys distinct.
  EXPECT_EQ(element_keys(sign_in.children[3].children), (std::vector<std::string>{"rule", "text", "rule-2"}));
  // The message line sits above "submit" inside its column.
  const auto failed = account_ui::build_card(PanelMode::SignIn{}, std::string("Wrong password."), std::nullopt,
                                             false, snapshot);
  // Child 6 is still the submit column: the panel's error adds a line inside it and doesn't shift
  // the card's own children, so their keys hold when an error comes or goes.
  EXPECT_EQ(element_keys(failed.children[6].children), (std::vector<std::string>{"message", "submit"}));
}

}  // namespace
}  // namespace olvane_launcher
