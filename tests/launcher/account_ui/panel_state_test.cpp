// The sign-in card's state: the new-password check, the sign-in form's check,
// mode changes with their effects on the pending e-mail-code session, the
// fields and the generation, and where focus goes.

#include <gtest/gtest.h>

#include <memory>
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

std::string repeat(std::string_view unit, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += unit;
  return out;
}

// Adds nothing to the shared fixture. It gives these tests their suite name and is the base of the
// parameterised suites below.
class PanelState : public testing::PanelFixture {};

TEST_F(PanelState, NewPanelStartsInSignInWithItsFourFields) {
  EXPECT_TRUE(panel->mode().is<PanelMode::SignIn>());
  EXPECT_FALSE(panel->error());
  EXPECT_FALSE(panel->notice());
  EXPECT_FALSE(panel->busy());
  // Creating the panel does not count as a mode change. The tests that expect a certain number
  // later rely on this start.
  EXPECT_EQ(panel->generation(), 0u);
  EXPECT_FALSE(panel->email_field().masked());
  EXPECT_EQ(panel->password_field().placeholder(), "Password");
  EXPECT_TRUE(panel->password_field().masked());
  EXPECT_EQ(panel->password_again_field().placeholder(), "The same password again");
  EXPECT_TRUE(panel->password_again_field().masked());
  EXPECT_EQ(panel->code_field().placeholder(), "123456");
  EXPECT_FALSE(panel->code_field().masked());
  // The addresses are compared, so field() has to hand out the panel's own object. With a copy,
  // typing through it would be lost.
  EXPECT_EQ(&panel->field(PanelField::Code), &panel->code_field());
}

// One row of the new-password check: the two entries and the sentence expected, if the pair is to
// be refused.
struct PasswordCase {
  const char* what;
  std::string password;
  std::string again;
  std::optional<std::string> failure;  // none: passes
};

class NewPassword : public PanelState, public ::testing::WithParamInterface<PasswordCase> {};

TEST_P(NewPassword, LengthInScalarValuesFirstThenSameBytes) {
  const PasswordCase& c = GetParam();
  type_into(panel->password_field(), c.password);
  type_into(panel->password_again_field(), c.again);
  // The check is called directly, with the panel still in sign-in mode. It returns the password or
  // a sentence and starts no request.
  auto checked = panel->check_new_password();
  if (c.failure) {
    ASSERT_FALSE(checked) << c.what;
    EXPECT_EQ(checked.error(), *c.failure) << c.what;
  } else {
    ASSERT_TRUE(checked) << c.what << ": " << checked.error();
    // The password comes back as it was typed, with spaces at either end still there.
    EXPECT_EQ(*checked, c.password) << c.what;
  }
}

// Used for both ends of the range: 129 characters get this sentence too.
const std::string too_short = "A password is 8 to 128 characters.";
const std::string differ = "The two passwords aren't the same.";

// Length is counted in characters and not bytes: five four-byte characters are 20 bytes and still
// too short. "abcde" and "other" differ as well, but the length is reported first. The last row
// has 9 characters against 10, both long enough, and they differ because the bytes are compared
// without Unicode normalisation, even though they look alike on screen.
INSTANTIATE_TEST_SUITE_P(
    Cases, NewPassword,
    ::testing::Values(PasswordCase{"7 characters", "abcdefg", "abcdefg", too_short},
                      PasswordCase{"8 characters", "abcdefgh", "abcdefgh", std::nullopt},
                      PasswordCase{"128 characters", repeat("x", 128), repeat("x", 128), std::nullopt},
                      PasswordCase{"129 characters", repeat("x", 129), repeat("x", 129), too_short},
                      PasswordCase{"eight two-byte characters", repeat("\u00e9", 8), repeat("\u00e9", 8),
                                   std::nullopt},
                      PasswordCase{"five four-byte characters", repeat("\U0001F600", 5), repeat("\U0001F600", 5),
                                   too_short},
                      PasswordCase{"length before sameness", "abcde", "other", too_short},
                      PasswordCase{"trailing space differs", "abcdefgh", "abcdefgh ", differ},
                      PasswordCase{"spaces kept, not trimmed", "  abcdef  ", "  abcdef  ", std::nullopt},
                      PasswordCase{"composed and decomposed differ", "caf\u00e9-caf\u00e9", "cafe\u0301-caf\u00e9",
                                   differ}),
    test_support::CaseName());

TEST(IsBlank, UnicodeWhiteSpaceOnly) {
  EXPECT_TRUE(is_blank(""));
  EXPECT_TRUE(is_blank(" \t\r\n"));
  // An ideographic space, a no-break space and a line separator: all have the White_Space
  // property, so a test for ASCII spaces alone would fail here.
  EXPECT_TRUE(is_blank("\u3000\u00a0\u2028"));
  EXPECT_FALSE(is_blank(" a "));
  EXPECT_FALSE(is_blank("\u200b"));  // zero width space is not White_Space
  // This byte cannot occur in valid UTF-8. It counts as content, so broken text is not taken for
  // blank.
  EXPECT_FALSE(is_blank("\xff"));
}

// One row per change of form. The bool says whether the pending e-mail-code session must be given
// up on the way.
struct ModeChange {
  const char* what;
  PanelMode from;
  PanelMode to;
  bool gives_up_code_session;
};

class ModeChanges : public PanelState, public ::testing::WithParamInterface<ModeChange> {};

TEST_P(ModeChanges, EveryChangeEmptiesTheSecretsAndOnlyCreationGivesUpItsSession) {
  const ModeChange& c = GetParam();
  // Getting into the starting mode is a mode change itself, with its own effects. That is why the
  // counters are reset and the fields typed after it and not before.
  panel->set_mode(c.from);
  account->give_ups = 0;
  type_into(panel->email_field(), "me@example.com");
  type_into(panel->password_field(), "secret-one");
  type_into(panel->password_again_field(), "secret-two");
  type_into(panel->code_field(), "123");
  // Leaves text that is still being composed, as an input method does. Emptying the field must
  // drop this marked range too, or it would point into text that is gone.
  panel->code_field().replace_and_mark_text_in_range(std::nullopt, "4", std::nullopt);
  const std::uint64_t generation = panel->generation();
  redraws = 0;
  focused.clear();

  panel->set_mode(c.to);

  EXPECT_EQ(panel->mode(), c.to) << c.what;
  EXPECT_EQ(account->give_ups, c.gives_up_code_session ? 1 : 0) << c.what;
  // Exactly one step per change, also in the rows where the mode stays the same kind.
  EXPECT_EQ(panel->generation(), generation + 1) << c.what;
  EXPECT_EQ(panel->email_field().content(), "me@example.com") << c.what;
  for (TextField* secret : {&panel->password_field(), &panel->password_again_field(), &panel->code_field()}) {
    EXPECT_EQ(secret->content(), "") << c.what;
    EXPECT_EQ(secret->selected_range(), (ByteRange{0, 0})) << c.what;
    EXPECT_FALSE(secret->selection_reversed()) << c.what;
    EXPECT_FALSE(secret->marked_range()) << c.what;
  }
  // Focus moves once, while redraws have just a lower bound, so more than one redraw per change is
  // allowed.
  EXPECT_EQ(focused.size(), 1u) << c.what;
  EXPECT_GE(redraws, 1) << c.what;
}

// The session belongs to creation, meaning CreateAccount and CheckEmail. Moving between or within
// these two keeps it; leaving them for sign-in or reset gives it up. ChooseNewPassword also works
// with a code but has no such session, so leaving it gives up nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, ModeChanges,
    ::testing::Values(
        ModeChange{"create to check email keeps the session", PanelMode::CreateAccount{},
                   PanelMode::CheckEmail{"a@b"}, false},
        ModeChange{"check email back to sign in", PanelMode::CheckEmail{"a@b"}, PanelMode::SignIn{}, true},
        ModeChange{"create back to sign in", PanelMode::CreateAccount{}, PanelMode::SignIn{}, true},
        ModeChange{"check email to reset", PanelMode::CheckEmail{"a@b"}, PanelMode::ResetPassword{}, true},
        ModeChange{"check email to check email", PanelMode::CheckEmail{"a@b"}, PanelMode::CheckEmail{"c@d"},
                   false},
        ModeChange{"choose new password back to sign in", PanelMode::ChooseNewPassword{"a@b"},
                   PanelMode::SignIn{}, false},
        ModeChange{"reset to choose new password", PanelMode::ResetPassword{},
                   PanelMode::ChooseNewPassword{"a@b"}, false},
        ModeChange{"sign in to create", PanelMode::SignIn{}, PanelMode::CreateAccount{}, false},
        ModeChange{"sign in to sign in", PanelMode::SignIn{}, PanelMode::SignIn{}, false}),
    test_support::CaseName());

TEST_F(PanelState, LinksMoveBetweenTheForms) {
  panel->create_clicked();
  EXPECT_TRUE(panel->mode().is<PanelMode::CreateAccount>());
  panel->back_clicked();
  EXPECT_TRUE(panel->mode().is<PanelMode::SignIn>());
  panel->forgot_clicked();
  EXPECT_TRUE(panel->mode().is<PanelMode::ResetPassword>());
  // One for each of the three clicks, counted from 0. Going back counts like going forward.
  EXPECT_EQ(panel->generation(), 3u);
  EXPECT_EQ(account->give_ups, 1);  // only leaving CreateAccount
}

// One row: the form, the two facts from the account's snapshot that can matter, and the place
// focus must go to.
struct FocusCase {
  const char* what;
  PanelMode mode;
  bool email_sign_in;
  bool flow_running;
  FocusTarget target;
};

class FocusForMode : public PanelState, public ::testing::WithParamInterface<FocusCase> {};

TEST_P(FocusForMode, GoesWhereTheFormStarts) {
  const FocusCase& c = GetParam();
  panel->set_mode(c.mode);
  account->snapshot_value.email_sign_in = c.email_sign_in;
  if (c.flow_running) account->snapshot_value.flow_in_progress = SignInProvider::Apple;
  // set_mode() has already moved focus once. Clearing here leaves just the move made by the call
  // under test.
  focused.clear();
  // The target is returned and also reported to the focus callback, and the two must agree.
  EXPECT_EQ(panel->focus_for_mode(), c.target) << c.what;
  ASSERT_EQ(focused.size(), 1u) << c.what;
  EXPECT_EQ(focused[0], c.target) << c.what;
}

// E-mail sign-in matters in the sign-in form alone: create goes to the e-mail field with it
// switched off. A running browser flow comes before the mode, since the card then draws no field
// that could take focus.
INSTANTIATE_TEST_SUITE_P(
    Cases, FocusForMode,
    ::testing::Values(
        FocusCase{"sign in with e-mail sign-in", PanelMode::SignIn{}, true, false, FocusTarget::EmailField},
        FocusCase{"sign in without e-mail sign-in", PanelMode::SignIn{}, false, false, FocusTarget::Panel},
        FocusCase{"create", PanelMode::CreateAccount{}, false, false, FocusTarget::EmailField},
        FocusCase{"reset", PanelMode::ResetPassword{}, true, false, FocusTarget::EmailField},
        FocusCase{"check email", PanelMode::CheckEmail{"a@b"}, true, false, FocusTarget::CodeField},
        FocusCase{"choose new password", PanelMode::ChooseNewPassword{"a@b"}, true, false, FocusTarget::CodeField},
        FocusCase{"browser flow in sign in", PanelMode::SignIn{}, true, true, FocusTarget::Panel},
        FocusCase{"browser flow in check email", PanelMode::CheckEmail{"a@b"}, true, true, FocusTarget::Panel},
        FocusCase{"browser flow in create", PanelMode::CreateAccount{}, true, true, FocusTarget::Panel}),
    test_support::CaseName());

TEST_F(PanelState, FocusFollowsTheDiscoveryOnTheNextCall) {
  account->snapshot_value = CardSnapshot{};  // connecting
  EXPECT_EQ(panel->focus_for_mode(), FocusTarget::Panel);
  // Changing the snapshot moves nothing by itself. The target is worked out from the current
  // snapshot at each call, so focus_for_mode() has to be called again once the account is ready.
  account->snapshot_value = FakeAccount::ready_snapshot();
  EXPECT_EQ(panel->focus_for_mode(), FocusTarget::EmailField);
}

TEST_F(PanelState, ClearSecretFieldsLeavesEverythingElse) {
  // A mode other than the starting one, so that a fall back to sign-in would be noticed.
  panel->set_mode(PanelMode::CheckEmail{"a@b"});
  type_into(panel->email_field(), "me@example.com");
  type_into(panel->password_field(), "secret");
  type_into(panel->code_field(), "123456");
  focused.clear();
  const std::uint64_t generation = panel->generation();
  // Empties the same fields as a mode change but without the rest of it: the mode, the generation
  // and the focus stay as they are.
  panel->clear_secret_fields();
  EXPECT_EQ(panel->password_field().content(), "");
  EXPECT_EQ(panel->code_field().content(), "");
  EXPECT_EQ(panel->email_field().content(), "me@example.com");
  EXPECT_EQ(panel->mode(), PanelMode(PanelMode::CheckEmail{"a@b"}));
  EXPECT_EQ(panel->generation(), generation);
  EXPECT_TRUE(focused.empty());
}

TEST_F(PanelState, ReopenAndCancelFlowAskTheAccountOnlyWhenIdle) {
  // The panel is idle here, so both clicks reach the account. The BusyPanel tests show the other
  // half, where the same clicks leave both counters at 0.
  panel->reopen_clicked();
  panel->cancel_flow_clicked();
  EXPECT_EQ(account->reopens, 1);
  EXPECT_EQ(account->cancels, 1);
  EXPECT_EQ(redraws, 0);  // reopening does not redraw the card
}

TEST_F(PanelState, UpAndDownInsideTheCardChangeNothing) {
  const std::uint64_t generation = panel->generation();
  // A mode change would raise the generation and redraw, so these two values are enough to show
  // that none took place.
  panel->ignore_handler();
  EXPECT_EQ(panel->generation(), generation);
  EXPECT_EQ(redraws, 0);
}

}  // namespace
}  // namespace olvane_launcher::account_ui
