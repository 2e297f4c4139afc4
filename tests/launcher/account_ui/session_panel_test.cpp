// The sign-in card over the real account session, against the scripted
// accounts host on 127.0.0.1: what reaches the host from each form, what the
// card shows afterwards, and what a mode change does to a pending account
// creation.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/accounts/client.h"
#include "core/runtime/runtime.h"
#include "launcher/account/account.h"
#include "launcher/account/discovery.h"
#include "launcher/account/token_protection.h"
#include "launcher/account_ui/account_panel.h"
#include "launcher/account_ui/session_panel_account.h"
#include "tests/launcher/account_ui/panel_test_support.h"
#include "tools/fake_accounts/fake_host.h"

namespace olvane_launcher::account_ui {
namespace {

using olvane_fake::FakeHost;
using olvane_fake::Reply;
using testing::type_into;
using testing::UiQueue;

// The providers list names google and leaves out apple, so a card built from this answer has a
// "google" button and find("apple") gives nullptr.
const char* usable_discovery =
    R"({"issuer":"x","launcher":true,"email_accounts":true,)"
    R"("providers":{"google":["launcher"]},"provider_return":{"launcher":["loopback"]}})";

// The token is spliced in unescaped, so it must hold no quote or backslash. The subject and
// address are the same for every caller; only the token differs.
std::string session_json(const std::string& token) {
  return R"({"subject":"subject-1","game":"launcher","isAnonymous":false,"email":"ada@example.com",)"
         R"("sessionToken":")" +
         token + R"("})";
}

// The account state and the run time are real and only the host is scripted. Outcomes of panel
// requests wait in ui_ until a test takes them with finish(), so a test decides exactly when the
// card learns of them.
class SessionPanel : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("no_proxy", "*", 1);  // the scripted host is on 127.0.0.1
    // The process id and test name keep parallel runs apart. Removing the folder first clears what
    // an earlier process with the same id may have left.
    data_ = std::filesystem::temp_directory_path() /
            ("olvane-panel-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(data_);
    std::filesystem::create_directories(data_);
    // This only scripts the answer. The card stays at Connecting until a test calls
    // load_discovery() or replaces the answer first.
    host_.answer("GET", "/.well-known/olvane-accounts.json", Reply::json(200, usable_discovery));
    host_.on_request([this](const olvane_fake::RecordedRequest&) {
      // The lock guards no data. It keeps a notification from falling between the check and the
      // sleep in wait_for_revocation(), where it would be lost and the wait could run to its
      // limit.
      std::lock_guard lock(revoked_mutex_);
      revoked_ready_.notify_all();
    });

    auto client = launcher_core::accounts::AccountsClient::create(host_.base_url(), "OlvaneLauncher/test");
    // A failure here ends SetUp early and gtest skips the test body but still runs TearDown, which
    // then resets pointers that are still null.
    ASSERT_TRUE(client) << client.error();
    account::AccountOptions options;
    options.protection = account::fixed_key_token_protection(std::string(32, 'k'));
    // Read before the client is moved below: arguments of one call have no fixed order, so reading
    // it there could meet a moved-from client.
    const std::string issuer = launcher_core::accounts::accounts_origin(*client);
    state_ = std::make_shared<account::AccountState>(
        runtime_.executor(), std::move(*client), data_, [this] { ++notified_; },
        [this](std::string url) {
          std::lock_guard lock(opened_mutex_);
          opened_.push_back(std::move(url));
        },
        issuer, std::move(options));
    panel_ = AccountPanel::create(runtime_.executor(), session_panel_account(state_), ui_.poster());
    panel_->set_focus_handler([this](FocusTarget target) { focused_.push_back(target); });
  }

  // The resets drop only the fixture's own references; a job that shares the state keeps it alive.
  // The folder goes last, after the run time is shut down, because the state was given it to work
  // in.
  void TearDown() override {
    panel_.reset();
    state_.reset();
    runtime_.shutdown();
    std::filesystem::remove_all(data_);
  }

  // Blocks the test's thread until the load ends. Nothing goes through ui_ here, so no finish()
  // follows; the next card() already shows the result.
  void load_discovery() { launcher_core::block_on(runtime_.executor(), account::ensure_discovery(state_)); }

  // The accounts host gives a guest session with that token and takes the
  // sign-up of ada@example.com.
  void answer_creation(const std::string& guest_token) {
    // This token is what pending_code_token() later returns and what the verify and DELETE
    // requests carry as their bearer.
    host_.answer("POST", "/v1/guest-sessions",
                 Reply::json(200, R"({"subject":"g","game":"launcher","isAnonymous":true,"sessionToken":")" +
                                      guest_token + R"("})"));
    host_.answer("POST", "/v1/account/sign-up",
                 Reply::json(200, R"({"email":"ada@example.com","resendAfterSeconds":60})"));
  }

  // The creation form, filled in with that e-mail address and a password.
  void fill_in_creation(std::string_view email) {
    panel_->create_clicked();
    type_into(panel_->email_field(), email);
    type_into(panel_->password_field(), "a-long-password");
    type_into(panel_->password_again_field(), "a-long-password");
  }

  // Takes the running request's outcome on the "UI thread".
  void finish() {
    // Runs exactly one piece of posted work, waiting for it if need be. A failed ASSERT in this
    // helper leaves only the helper; the calling test goes on to its next line.
    ASSERT_TRUE(panel_->busy());
    ASSERT_TRUE(ui_.run_one());
    ASSERT_FALSE(panel_->busy());
  }

  std::vector<std::string> paths() {
    std::vector<std::string> out;
    for (const auto& request : host_.requests()) out.push_back(request.method + " " + request.path);
    return out;
  }

  // Searches from the newest request back. The pointer leads into seen_, which the next call
  // overwrites, so use one result before asking for another.
  const olvane_fake::RecordedRequest* last(const std::string& method, const std::string& path) {
    seen_ = host_.requests();
    for (auto it = seen_.rbegin(); it != seen_.rend(); ++it) {
      if (it->method == method && it->path == path) return &*it;
    }
    return nullptr;
  }

  // Waits until the host has been asked to end the session with this bearer.
  bool wait_for_revocation(const std::string& bearer) {
    std::unique_lock lock(revoked_mutex_);
    // The whole request log is searched at the start and after each wake-up, so a DELETE that
    // arrived before this call counts too. The header must match in full, for example "Bearer
    // guest-2".
    return revoked_ready_.wait_for(lock, std::chrono::seconds(60), [&] {
      for (const auto& request : host_.requests()) {
        if (request.method == "DELETE" && request.path == "/v1/session" && request.header("Authorization") == bearer)
          return true;
      }
      return false;
    });
  }

  std::optional<std::string> pending_code_token() {
    // Jobs on the run time can change the token, so it is read under the state's lock and handed
    // out as a copy.
    auto locked = state_->lock();
    return locked->pending_code_token;
  }

  launcher_core::Runtime runtime_{2, 1};
  FakeHost host_;
  std::filesystem::path data_;
  std::atomic<int> notified_{0};
  std::mutex opened_mutex_;
  std::vector<std::string> opened_;
  account::SharedAccountState state_;
  UiQueue ui_;
  std::shared_ptr<AccountPanel> panel_;
  std::vector<FocusTarget> focused_;
  std::vector<olvane_fake::RecordedRequest> seen_;
  std::mutex revoked_mutex_;
  std::condition_variable revoked_ready_;
};

TEST_F(SessionPanel, CardFollowsTheDiscoveryAndRetryLoadsItAgain) {
  host_.answer("GET", "/.well-known/olvane-accounts.json", Reply::empty(503));
  EXPECT_EQ(panel_->card().content, CardContent::Connecting);
  load_discovery();
  EXPECT_EQ(panel_->card().content, CardContent::Unreachable);

  host_.answer("GET", "/.well-known/olvane-accounts.json", Reply::json(200, usable_discovery));
  // Drops focus requests made so far, so the final comparison sees only what the retry asked for.
  focused_.clear();
  panel_->retry_clicked();
  finish();
  const CardView card = panel_->card();
  EXPECT_EQ(card.content, CardContent::SignIn);
  EXPECT_NE(card.find("google"), nullptr);
  EXPECT_EQ(card.find("apple"), nullptr);
  EXPECT_EQ(focused_, std::vector<FocusTarget>{FocusTarget::EmailField});
}

TEST_F(SessionPanel, PasswordSignInIsStoredAndEmptiesTheSecrets) {
  load_discovery();
  host_.answer("POST", "/v1/sign-in", Reply::json(200, session_json("launcher-token")));
  type_into(panel_->email_field(), "  ada@example.com ");
  type_into(panel_->password_field(), " pass word ");
  panel_->submit();
  finish();
  EXPECT_FALSE(panel_->error());
  EXPECT_TRUE(account::is_signed_in(*state_));
  EXPECT_EQ(panel_->password_field().content(), "");
  // The field keeps its spaces while the request does not. The quotes in the search below prove
  // the trimming: with a space left in, no quote would stand right before "ada". The password must
  // arrive with its spaces.
  EXPECT_EQ(panel_->email_field().content(), "  ada@example.com ");
  const auto* sent = last("POST", "/v1/sign-in");
  ASSERT_NE(sent, nullptr);
  EXPECT_NE(sent->body.find(R"("ada@example.com")"), std::string::npos) << sent->body;
  EXPECT_NE(sent->body.find(R"(" pass word ")"), std::string::npos) << sent->body;
}

TEST_F(SessionPanel, RefusedSignInShowsTheTablesSentence) {
  load_discovery();
  host_.answer("POST", "/v1/sign-in", Reply::failure(401, "invalid_credentials"));
  type_into(panel_->email_field(), "ada@example.com");
  type_into(panel_->password_field(), "wrong");
  panel_->submit();
  finish();
  EXPECT_EQ(panel_->error(), "That email address or password isn't right.");
  // A refusal keeps the typed password, unlike a successful sign-in, which empties the field.
  EXPECT_EQ(panel_->password_field().content(), "wrong");
  EXPECT_FALSE(account::is_signed_in(*state_));
}

TEST_F(SessionPanel, AccountCreationWaitsForTheCodeThenSignsIn) {
  load_discovery();
  answer_creation("guest-1");
  fill_in_creation("Ada@Example.com");
  panel_->submit();
  finish();
  EXPECT_EQ(panel_->mode(), PanelMode(PanelMode::CheckEmail{"ada@example.com"}));
  EXPECT_EQ(panel_->notice(),
            "The code works for 10 minutes. Check your spam folder if it hasn't arrived.");
  EXPECT_EQ(pending_code_token(), "guest-1");
  const CardView card = panel_->card();
  EXPECT_EQ(card.children[1].text, "Enter the 6-digit code from the email we sent to ada@example.com.");

  host_.answer("POST", "/v1/account/verify", Reply::json(200, session_json("ignored")));
  type_into(panel_->code_field(), " 123456 ");
  panel_->submit();
  finish();
  EXPECT_FALSE(panel_->error());
  EXPECT_TRUE(account::is_signed_in(*state_));
  EXPECT_EQ(panel_->code_field().content(), "");
  const auto* verify = last("POST", "/v1/account/verify");
  ASSERT_NE(verify, nullptr);
  // The code is checked in the name of the guest session that started the creation, so the host
  // can tell which sign-up it belongs to.
  EXPECT_EQ(verify->header("Authorization"), "Bearer guest-1");
  EXPECT_NE(verify->body.find(R"("123456")"), std::string::npos) << verify->body;
}

TEST_F(SessionPanel, BackFromTheCodeStepRevokesTheGuestSession) {
  load_discovery();
  answer_creation("guest-2");
  host_.answer("DELETE", "/v1/session", Reply::empty(204));
  fill_in_creation("ada@example.com");
  panel_->submit();
  finish();
  ASSERT_EQ(pending_code_token(), "guest-2");
  const std::size_t before = host_.request_count();

  panel_->back_clicked();
  // No finish() stands between the click and this check: the token is dropped at once, while the
  // DELETE runs in the background and has to be waited for.
  EXPECT_FALSE(pending_code_token());
  EXPECT_TRUE(wait_for_revocation("Bearer guest-2"));
  EXPECT_GT(host_.request_count(), before);

  // A code check now has no pending session: the session's sentence, nothing sent.
  panel_->set_mode(PanelMode::CheckEmail{"ada@example.com"});
  panel_->submit();
  finish();
  EXPECT_EQ(panel_->error(), "Can't reach Olvane accounts right now. Try again soon.");
  EXPECT_EQ(last("POST", "/v1/account/verify"), nullptr);
}

TEST_F(SessionPanel, ACreationSupersededByBackIsDroppedAndItsGuestSessionEnded) {
  load_discovery();
  answer_creation("guest-3");
  host_.answer("DELETE", "/v1/session", Reply::empty(204));
  fill_in_creation("ada@example.com");
  const std::size_t before = host_.request_count();
  panel_->submit();
  // Once the creation has asked for its guest session, the user goes back,
  // before the outcome is taken back on the UI thread.
  ASSERT_TRUE(host_.wait_for_requests(before + 1));
  // The outcome cannot have been taken yet, since only finish() runs the queue. Going back
  // therefore leaves the panel busy, and the late outcome must not move the card to CheckEmail.
  panel_->back_clicked();
  EXPECT_TRUE(panel_->busy());
  finish();
  EXPECT_TRUE(panel_->mode().is<PanelMode::SignIn>());
  EXPECT_FALSE(panel_->notice());
  EXPECT_FALSE(panel_->error());
  // Whichever came first on the run time, the guest session is not kept and
  // is ended at the host.
  EXPECT_TRUE(wait_for_revocation("Bearer guest-3")) << ::testing::PrintToString(paths());
  // Checked only after the DELETE has been seen, because until then the creation may still be at
  // work on the run time.
  EXPECT_FALSE(pending_code_token());
}

TEST_F(SessionPanel, BrowserSignInShowsItsScreenUntilCancelled) {
  load_discovery();
  host_.answer("POST", "/v1/provider-sign-in",
               Reply::json(200, R"({"url":")" + host_.origin() + R"(/flows/f1","flow":"f1","pollSeconds":1})"));
  Reply waiting;
  waiting.stall_before_head = true;  // the flow's result never comes
  host_.answer("POST", "/v1/provider-flows/f1/result", waiting);
  // Kept in a variable so that the button find() points to is still alive when activate() uses it.
  const CardView form = panel_->card();
  ASSERT_NE(form.find("google"), nullptr);
  focused_.clear();
  panel_->activate(*form.find("google"));
  // The request ends once the flow has started, not when the user has signed in, so the panel is
  // free again while the flow's result is still awaited.
  finish();
  EXPECT_FALSE(panel_->error());
  EXPECT_EQ(focused_, std::vector<FocusTarget>{FocusTarget::Panel});
  EXPECT_EQ(panel_->card().content, CardContent::BrowserFlow);
  EXPECT_EQ(panel_->card().children[1].text,
            "Finish signing in with Google on the page that opened, then come back here. The launcher signs in "
            "by itself.");

  panel_->reopen_clicked();
  {
    std::lock_guard lock(opened_mutex_);
    // The first entry comes from starting the flow, the second from reopening: the same address
    // again, with no new flow. The lock is needed because the callback may run on another thread.
    EXPECT_EQ(opened_, (std::vector<std::string>{host_.origin() + "/flows/f1", host_.origin() + "/flows/f1"}));
  }
  panel_->cancel_flow_clicked();
  // Cancelling shows on the card at once, without a turn of the UI queue.
  EXPECT_EQ(panel_->card().content, CardContent::SignIn);
  EXPECT_EQ(panel_->focus_for_mode(), FocusTarget::EmailField);
}

TEST_F(SessionPanel, ResetThenNewPasswordSignsIn) {
  load_discovery();
  host_.answer("POST", "/v1/password-reset",
               Reply::json(200, R"({"email":"ada@example.com","resendAfterSeconds":60})"));
  host_.answer("POST", "/v1/password-reset/confirm", Reply::json(200, session_json("reset-token")));
  panel_->forgot_clicked();
  type_into(panel_->email_field(), " ada@example.com");
  panel_->submit();
  finish();
  // The address comes from the host's answer, without the leading space typed above.
  EXPECT_EQ(panel_->mode(), PanelMode(PanelMode::ChooseNewPassword{"ada@example.com"}));
  type_into(panel_->code_field(), "654321");
  type_into(panel_->password_field(), "another-password");
  type_into(panel_->password_again_field(), "another-password");
  panel_->submit();
  finish();
  EXPECT_FALSE(panel_->error());
  // The confirm answer itself carries the session. This test scripts no reply for /v1/sign-in, so
  // the new password is not followed by a separate sign-in.
  EXPECT_TRUE(account::is_signed_in(*state_));
  const auto* confirm = last("POST", "/v1/password-reset/confirm");
  ASSERT_NE(confirm, nullptr);
  EXPECT_NE(confirm->body.find(R"("654321")"), std::string::npos);
  EXPECT_NE(confirm->body.find(R"("another-password")"), std::string::npos);
}

}  // namespace
}  // namespace olvane_launcher::account_ui
