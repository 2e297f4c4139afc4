// The sign-in card as plain data: which state is drawn, the children of each
// form, the message line's precedence, the pieces' texts, ids, tab indexes
// and the busy look.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "launcher/account_ui/card.h"
#include "tests/support/case_names.h"

namespace olvane_launcher::account_ui {
namespace {

// Most tests here start from this snapshot: an account that is Ready, with the given providers and
// e-mail switch and the rest left at CardSnapshot's defaults. A test then sets just the flow,
// error or notice it is about. The list is taken by value and moved in, so callers can pass a
// braced list.
CardSnapshot ready(std::vector<SignInProvider> providers, bool email) {
  CardSnapshot snapshot;
  snapshot.account = AccountStatus::Ready;
  snapshot.providers = std::move(providers);
  snapshot.email_sign_in = email;
  return snapshot;
}

// An absent error or notice for build_card. It is not the same as an empty string, which counts as
// a message that is present; see the "an empty notice still wins" row further down.
const std::optional<std::string> none;

// The children of a card written as "Kind:id-or-text" words.
std::vector<std::string> outline(const CardView& view) {
  // One word is written per direct child, so a test can compare order and content in one
  // EXPECT_EQ. Deeper children show up just where a case below reaches for them. A message inside
  // the submit column leaves no trace here, which is why the MessageLine tests open that column
  // themselves.
  std::vector<std::string> out;
  for (const CardElement& child : view.children) {
    switch (child.kind) {
      case ElementKind::Heading:
        out.push_back("Heading:" + child.text);
        break;
      case ElementKind::Caption:
        out.push_back("Caption:" + child.text);
        break;
      case ElementKind::LabelledField:
        out.push_back("Field:" + child.text);
        break;
      case ElementKind::MessageLine:
        out.push_back("Message:" + child.text);
        break;
      case ElementKind::SubmitColumn:
        // The button is the last child, after the optional message, so the word is the same with
        // and without a message. The column must have at least one child, because back() on an
        // empty vector is undefined.
        out.push_back("Submit:" + child.children.back().text);
        break;
      // These three kinds share one word, so an outline cannot tell a primary button from a link.
      // Tests that care compare the kind as well.
      case ElementKind::PrimaryButton:
      case ElementKind::SecondaryButton:
      case ElementKind::Link:
        out.push_back("Button:" + child.id);
        break;
      // The braces give ids a scope of its own; without them the later case labels would jump over
      // its initialisation, which C++ rejects. The comma goes in front of each id but the first,
      // so apple and google become "apple,google".
      case ElementKind::ButtonColumn: {
        std::string ids;
        for (const CardElement& button : child.children) ids += (ids.empty() ? "" : ",") + button.id;
        out.push_back("Buttons:" + ids);
        break;
      }
      case ElementKind::OrDivider:
        out.push_back("Or");
        break;
      case ElementKind::LinksRow:
        // Reads the first two links and nothing more: a shorter row would be read out of range,
        // and a third link would not show in the outline.
        out.push_back("Links:" + child.children[0].id + "," + child.children[1].id);
        break;
      default:
        // A kind without a case of its own still leaves a word, so an unexpected child breaks the
        // comparison instead of vanishing from it.
        out.push_back("?");
        break;
    }
  }
  return out;
}

using Outline = std::vector<std::string>;

TEST(Card, ConnectingShowsOnlyTheHeadingAndTheCaption) {
  CardSnapshot snapshot;  // Connecting
  // Both an error and a notice are passed so that the outline proves this state draws neither of
  // them.
  const CardView view = build_card(PanelMode::SignIn{}, std::string("an error"), std::string("a notice"), false,
                                   snapshot);
  EXPECT_EQ(view.content, CardContent::Connecting);
  EXPECT_EQ(outline(view), (Outline{"Heading:Sign in to Olvane", "Caption:Connecting to Olvane accounts\u2026"}));
  EXPECT_TRUE(view.tab_stops().empty());
}

TEST(Card, UnreachableOffersTryAgainDimmedWhileBusy) {
  CardSnapshot snapshot;
  snapshot.account = AccountStatus::Unreachable;
  // The mode is CreateAccount, yet the heading expected below is the sign-in one: an unreachable
  // account decides the card before the mode does. The error that is passed is not drawn either.
  const CardView idle = build_card(PanelMode::CreateAccount{}, std::string("an error"), none, false, snapshot);
  EXPECT_EQ(idle.content, CardContent::Unreachable);
  EXPECT_EQ(outline(idle),
            (Outline{"Heading:Sign in to Olvane",
                     "Caption:Can't reach Olvane accounts right now. Check your internet connection, then try again.",
                     "Button:retry"}));
  // Index 2 follows the heading and the caption. The reference points into idle, so the view has
  // to stay in a named variable while it is used.
  const CardElement& retry = idle.children[2];
  EXPECT_EQ(retry.kind, ElementKind::PrimaryButton);
  EXPECT_EQ(retry.text, "Try again");
  EXPECT_EQ(retry.tab_index, 1);
  EXPECT_EQ(retry.action, CardAction::Retry);
  EXPECT_FLOAT_EQ(retry.style.opacity, 1.0f);
  EXPECT_TRUE(retry.style.pointing_hand);

  // The fourth argument is the busy flag. The button keeps its place in the card while busy; its
  // opacity drops from 1.0 to 0.6 and the pointing hand goes.
  const CardView busy_view = build_card(PanelMode::SignIn{}, none, none, true, snapshot);
  const CardElement& busy = busy_view.children[2];
  EXPECT_FLOAT_EQ(busy.style.opacity, 0.6f);
  EXPECT_FALSE(busy.style.pointing_hand);
}

TEST(Card, BrowserFlowHidesTheFormAndEveryMessage) {
  CardSnapshot snapshot = ready({SignInProvider::Apple}, true);
  // With a flow in progress the providers, the e-mail form and all the message sources set in this
  // test (flow error, panel error, panel notice) have to give way.
  snapshot.flow_in_progress = SignInProvider::Apple;
  snapshot.flow_error = "old failure";
  // Each mode is wrapped in PanelMode because a braced list in a range-for needs one common
  // element type. CheckEmail is included to show that the flow covers other forms than sign-in
  // too.
  for (const PanelMode& mode : {PanelMode(PanelMode::SignIn{}), PanelMode(PanelMode::CheckEmail{"a@b"})}) {
    const CardView view = build_card(mode, std::string("an error"), std::string("a notice"), false, snapshot);
    EXPECT_EQ(view.content, CardContent::BrowserFlow);
    EXPECT_EQ(outline(view),
              (Outline{"Heading:Continue in your browser",
                       "Caption:Finish signing in with Apple on the page that opened, then come back here. The "
                       "launcher signs in by itself.",
                       "Buttons:reopen,cancel-flow"}));
    // The two buttons are nested one level down, and their tab indexes start at 1 because nothing
    // else on this card takes one.
    const CardElement& column = view.children[2];
    EXPECT_EQ(column.style.margin_top, 8);
    EXPECT_EQ(column.style.gap, 10);
    EXPECT_EQ(column.children[0].kind, ElementKind::PrimaryButton);
    EXPECT_EQ(column.children[0].text, "Open the page again");
    EXPECT_EQ(column.children[0].tab_index, 1);
    EXPECT_EQ(column.children[1].kind, ElementKind::SecondaryButton);
    EXPECT_EQ(column.children[1].text, "Cancel");
    EXPECT_EQ(column.children[1].tab_index, 2);
    EXPECT_EQ(column.children[1].action, CardAction::CancelFlow);
  }
}

// One row of the sign-in table: what the account offers, the panel's error if there is one, and
// the outline that must come out. The text in what labels a failing row.
struct SignInLayout {
  const char* what;
  std::vector<SignInProvider> providers;
  bool email;
  std::optional<std::string> error;
  Outline expected;
};

// Each SignInLayout runs as a test of its own, so one failing layout does not stop the others.
class SignInContent : public ::testing::TestWithParam<SignInLayout> {};

const std::string heading = "Heading:Sign in to Olvane";
const std::string caption =
    "Caption:Sign in to see your games. One account for every Olvane game, and the games you start here sign in "
    "with it too.";

TEST_P(SignInContent, ChildrenFollowWhatIsOffered) {
  const SignInLayout& c = GetParam();
  // The notice is none and the snapshot has no flow error or notice of its own, so c.error is the
  // one message that can appear.
  const CardView view = build_card(PanelMode::SignIn{}, c.error, none, false, ready(c.providers, c.email));
  EXPECT_EQ(view.content, CardContent::SignIn);
  EXPECT_EQ(outline(view), c.expected) << c.what;
}

// The divider needs both a provider column and the e-mail form; with just one of them it is left
// out. The error "bad" becomes a child of its own when there is no submit button to sit above. In
// the first row it is inside the submit column, so the outline does not show it. With nothing
// offered, a second caption takes the form's place and the message, if any, follows it.
INSTANTIATE_TEST_SUITE_P(
    Cases, SignInContent,
    ::testing::Values(
        SignInLayout{"both providers and e-mail",
                     {SignInProvider::Apple, SignInProvider::Google},
                     true,
                     std::string("bad"),
                     {heading, caption, "Buttons:apple,google", "Or", "Field:Email", "Field:Password",
                      "Submit:Sign in", "Links:forgot,create"}},
        SignInLayout{"e-mail only: no provider column, no divider",
                     {},
                     true,
                     std::nullopt,
                     {heading, caption, "Field:Email", "Field:Password", "Submit:Sign in", "Links:forgot,create"}},
        SignInLayout{"providers only: the message line comes last",
                     {SignInProvider::Google},
                     false,
                     std::string("bad"),
                     {heading, caption, "Buttons:google", "Message:bad"}},
        SignInLayout{"nothing offered",
                     {},
                     false,
                     std::string("bad"),
                     {heading, caption, "Caption:Signing in isn't available right now. Try again later.",
                      "Message:bad"}},
        SignInLayout{"nothing offered, no message",
                     {},
                     false,
                     std::nullopt,
                     {heading, caption, "Caption:Signing in isn't available right now. Try again later."}}),
    test_support::CaseName());

TEST(Card, ProviderButtonsAndLinksCarryTheirTabOrder) {
  const CardView view = build_card(PanelMode::SignIn{}, none, none, false,
                                   ready({SignInProvider::Apple, SignInProvider::Google}, true));
  std::vector<std::pair<std::string, int>> stops;
  for (const CardElement* stop : view.tab_stops()) stops.emplace_back(stop->id, *stop->tab_index);
  EXPECT_EQ(stops, (std::vector<std::pair<std::string, int>>{
                       {"apple", 1}, {"google", 2}, {"submit", 10}, {"forgot", 11}, {"create", 12}}));
  const CardElement* google = view.find("google");
  EXPECT_EQ(google->text, "Continue with Google");
  EXPECT_EQ(google->provider, SignInProvider::Google);
  EXPECT_EQ(google->style.background, Palette::dark_button);
  EXPECT_EQ(view.find("forgot")->text, "Forgot your password?");
  EXPECT_EQ(view.find("create")->text, "Create an account");

  const CardView only_google =
      build_card(PanelMode::SignIn{}, none, none, false, ready({SignInProvider::Google}, false));
  EXPECT_EQ(only_google.find("google")->tab_index, 1);
}

// One row of the precedence table. The two bools switch on fixed texts that the test body puts in
// the snapshot, "flow failed" and "signed out elsewhere". When shown is empty no line may appear,
// and colour is then not looked at.
struct MessageCase {
  const char* what;
  PanelMode mode;
  std::optional<std::string> error;
  std::optional<std::string> notice;
  bool flow_error;
  bool account_notice;
  std::optional<std::string> shown;
  Colour colour;
};

class MessageLine : public ::testing::TestWithParam<MessageCase> {};

TEST_P(MessageLine, FirstThatAppliesAboveTheSubmitButton) {
  const MessageCase& c = GetParam();
  // E-mail sign-in is on, so the sign-in form also has a submit column for the line to sit in.
  CardSnapshot snapshot = ready({}, true);
  if (c.flow_error) snapshot.flow_error = "flow failed";
  if (c.account_notice) snapshot.notice = "signed out elsewhere";
  const CardView view = build_card(c.mode, c.error, c.notice, false, snapshot);
  const CardElement* submit = nullptr;
  // The column is looked up by kind because its position depends on how many fields the mode draws
  // before it.
  for (const CardElement& child : view.children) {
    if (child.kind == ElementKind::SubmitColumn) submit = &child;
  }
  // An assertion that ends the test here, so the lines below never follow a null pointer.
  ASSERT_NE(submit, nullptr) << c.what;
  if (!c.shown) {
    // Without a message the column holds the button alone, and no empty line is kept in its place.
    EXPECT_EQ(submit->children.size(), 1u) << c.what;
    return;
  }
  ASSERT_EQ(submit->children.size(), 2u) << c.what;
  const CardElement& line = submit->children[0];
  EXPECT_EQ(line.kind, ElementKind::MessageLine) << c.what;
  EXPECT_EQ(line.text, *c.shown) << c.what;
  EXPECT_EQ(line.style.text_colour, c.colour) << c.what;
}

const Colour red = Palette::failure;
const Colour grey = Palette::muted;

// The rows walk down the order: panel error, flow error, panel notice, account notice. The first
// four rows each switch off or empty something stronger than the next candidate; the empty notice
// is still present, so it hides "signed out elsewhere" although it has no text. The last two rows
// leave sign-in: there the flow error and the account's notice are ignored even when set, while
// the panel's own notice is still drawn.
INSTANTIATE_TEST_SUITE_P(
    Cases, MessageLine,
    ::testing::Values(
        MessageCase{"error first", PanelMode::SignIn{}, "e", "n", true, true, "e", red},
        MessageCase{"flow error before the notice", PanelMode::SignIn{}, std::nullopt, "n", true, true,
                    "flow failed", red},
        MessageCase{"panel notice before the account's", PanelMode::SignIn{}, std::nullopt, "n", false, true, "n",
                    grey},
        MessageCase{"an empty notice still wins", PanelMode::SignIn{}, std::nullopt, "", false, true, "", grey},
        MessageCase{"account notice last", PanelMode::SignIn{}, std::nullopt, std::nullopt, false, true,
                    "signed out elsewhere", grey},
        MessageCase{"nothing", PanelMode::SignIn{}, std::nullopt, std::nullopt, false, false, std::nullopt, grey},
        MessageCase{"flow error hidden outside sign in", PanelMode::CreateAccount{}, std::nullopt, std::nullopt,
                    true, true, std::nullopt, grey},
        MessageCase{"code notice in check email", PanelMode::CheckEmail{"a@b"}, std::nullopt, "n", true, true,
                    "n", grey}),
    test_support::CaseName());

// One row for a form other than sign-in: the mode that goes in, the content kind and the whole
// outline that must come out.
struct FormCase {
  const char* what;
  PanelMode mode;
  CardContent content;
  Outline expected;
};

class OtherForms : public ::testing::TestWithParam<FormCase> {};

TEST_P(OtherForms, HeadingCaptionFieldsSubmitAndLastChild) {
  const FormCase& c = GetParam();
  // Apple is offered on purpose. If one of these forms drew the provider column, "Buttons:apple"
  // would turn up in its outline and the comparison would fail.
  const CardView view = build_card(c.mode, none, none, false, ready({SignInProvider::Apple}, true));
  EXPECT_EQ(view.content, c.content) << c.what;
  EXPECT_EQ(outline(view), c.expected) << c.what;
}

// The address in two of the captions can come from nowhere but the mode, as neither the snapshot
// nor the other arguments hold it. Check email ends in a row with resend and back; the other forms
// end in the back link alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, OtherForms,
    ::testing::Values(
        FormCase{"create account",
                 PanelMode::CreateAccount{},
                 CardContent::CreateAccount,
                 {"Heading:Create an Olvane account",
                  "Caption:Use it in the launcher and in every Olvane game, on any device.", "Field:Email",
                  "Field:Password (8 or more characters)", "Field:Password again", "Submit:Create account",
                  "Button:back"}},
        FormCase{"check email shows the mode's address",
                 PanelMode::CheckEmail{"sent@example.com"},
                 CardContent::CheckEmail,
                 {"Heading:Check your email",
                  "Caption:Enter the 6-digit code from the email we sent to sent@example.com.", "Field:Code",
                  "Submit:Finish", "Links:resend,back"}},
        FormCase{"reset password",
                 PanelMode::ResetPassword{},
                 CardContent::ResetPassword,
                 {"Heading:Reset your password", "Caption:We'll email you a code to choose a new one.",
                  "Field:Email", "Submit:Send code", "Button:back"}},
        FormCase{"choose new password",
                 PanelMode::ChooseNewPassword{"sent@example.com"},
                 CardContent::ChooseNewPassword,
                 {"Heading:Choose a new password",
                  "Caption:Enter the 6-digit code from the email we sent to sent@example.com. A new password "
                  "signs this account out everywhere else.",
                  "Field:Code", "Field:New password (8 or more characters)", "Field:New password again",
                  "Submit:Set password and sign in", "Button:back"}}),
    test_support::CaseName());

TEST(Card, LabelledFieldsNameThePanelsFields) {
  const CardView view = build_card(PanelMode::ChooseNewPassword{"a@b"}, none, none, false, ready({}, true));
  std::vector<PanelField> fields;
  for (const CardElement& child : view.children) {
    if (child.kind != ElementKind::LabelledField) continue;
    ASSERT_EQ(child.children.size(), 2u);
    EXPECT_EQ(child.style.gap, 6);
    EXPECT_EQ(child.children[0].style.font_size, 13);
    EXPECT_EQ(child.children[0].style.text_colour, Palette::muted);
    EXPECT_EQ(child.children[1].kind, ElementKind::Field);
    fields.push_back(*child.children[1].field);
  }
  EXPECT_EQ(fields, (std::vector<PanelField>{PanelField::Code, PanelField::Password, PanelField::PasswordAgain}));
}

TEST(Card, SignedInDrawsLikeReady) {
  CardSnapshot signed_in = ready({SignInProvider::Google}, true);
  // The snapshot now differs from the plain ready one in its status and its label. Equal outlines
  // show that neither changes what is listed; styles are not part of this comparison.
  signed_in.account = AccountStatus::SignedIn;
  signed_in.label = "me@example.com";
  EXPECT_EQ(outline(build_card(PanelMode::SignIn{}, none, none, false, signed_in)),
            outline(build_card(PanelMode::SignIn{}, none, none, false, ready({SignInProvider::Google}, true))));
}

TEST(CardPieces, SubmitButtonPutsTheElementAboveTheButton) {
  const CardElement alone = submit_button(false, "Sign in", std::nullopt);
  ASSERT_EQ(alone.children.size(), 1u);
  EXPECT_EQ(alone.style.margin_top, 4);
  EXPECT_EQ(alone.style.gap, 12);
  const CardElement with = submit_button(true, "Sign in", message_line("x", Palette::failure));
  ASSERT_EQ(with.children.size(), 2u);
  EXPECT_EQ(with.children[0].kind, ElementKind::MessageLine);
  const CardElement& button = with.children[1];
  EXPECT_EQ(button.id, "submit");
  EXPECT_EQ(button.tab_index, 10);
  EXPECT_EQ(button.action, CardAction::Submit);
  EXPECT_EQ(button.style.background, Palette::accent);
  EXPECT_EQ(button.style.text_colour, Palette::on_accent);
  EXPECT_EQ(button.style.border_colour, Palette::transparent);
  EXPECT_EQ(button.style.focus_border_colour, Palette::text);
  EXPECT_FALSE(button.style.hover_text_colour);  // primary buttons change nothing on hover
  EXPECT_FLOAT_EQ(button.style.opacity, 0.6f);
  EXPECT_FALSE(button.style.pointing_hand);
}

TEST(CardPieces, BackLinkLooksTheSameWhileBusy) {
  const CardElement back = back_link();
  EXPECT_EQ(back.id, "back");
  EXPECT_EQ(back.text, "Back to sign in");
  EXPECT_EQ(back.tab_index, 20);
  EXPECT_EQ(back.action, CardAction::Back);
  EXPECT_EQ(back.style.text_colour, Palette::muted);
  EXPECT_EQ(back.style.hover_text_colour, Palette::text);
  EXPECT_EQ(back.style.focus_border_colour, Palette::text);
  EXPECT_TRUE(back.style.pointing_hand);
  EXPECT_FLOAT_EQ(back.style.opacity, 1.0f);
  const CardView busy = build_card(PanelMode::ResetPassword{}, none, none, true, ready({}, true));
  EXPECT_EQ(*busy.find("back"), back);
}

TEST(CardPieces, ColoursWriteAsQtReadsThem) {
  EXPECT_EQ(colour_hex(Palette::accent), "#F2C46D");
  EXPECT_EQ(colour_hex(Palette::transparent), "#00000000");
  EXPECT_EQ(colour_hex(rgba(0xF2C46D, 64)), "#40F2C46D");
}

}  // namespace
}  // namespace olvane_launcher::account_ui
