// Password sign-in, account creation with its e-mail code, and password
// reset, against a scripted accounts host.
#include <gtest/gtest.h>

#include "account_fixture.h"
#include "launcher/account/password_sign_in.h"

namespace olvane_launcher::account::testing {
namespace {

using launcher_core::accounts::AccountsError;

// Expected both for replies the launcher can't use and for code steps that stop before sending
// anything because no guest session is pending.
constexpr char malformed[] = "Can't reach Olvane accounts right now. Try again soon.";

// Scripts the answers that account creation needs up to the code check. Answers for sign-in,
// verify and password reset differ from test to test, so the tests set those themselves; a later
// answer for a route takes the place of the earlier one.
class PasswordTest : public AccountTest {
 protected:
  void SetUp() override {
    AccountTest::SetUp();
    secrets_.insert(secrets_.end(), {"pw  secret ", "guest-token-1", "guest-token-2", "new-token-1", "new-pass 1"});
    host_.answer("POST", "/v1/guest-sessions",
                 Reply::json(200, session_json("guest-1", "launcher", "guest-token-1")));
    host_.answer("POST", "/v1/account/sign-up", Reply::json(200, R"({"email":"ada@example.com","resendAfterSeconds":30})"));
    // The wait differs from the 30 seconds of the sign-up answer, so a test can tell which of the
    // two replies a value came from.
    host_.answer("POST", "/v1/account/resend-code", Reply::json(200, R"({"email":"ada@example.com","resendAfterSeconds":60})"));
  }

  // Returns a copy made under the lock, so the lock is released before the caller compares the
  // token or starts the next call.
  std::optional<std::string> pending() {
    auto locked = state_->lock();
    return locked->pending_code_token;
  }
};

TEST_F(PasswordTest, SignInTrimsTheAddressKeepsThePasswordAndStoresTheSession) {
  host_.answer("POST", "/v1/sign-in",
               Reply::json(200, session_json("subject-1", "launcher", "new-token-1", R"("email":"ada@example.com","admin":true)")));
  // The address is wrapped in a no-break space, a tab and an ideographic space, so trimming only
  // ASCII blanks would fail here. The password has two inner spaces and one trailing space, and
  // must reach the host unchanged.
  auto signed_in = run(sign_in_with_password(state_, "\u00a0 ada@example.com\t\u3000", "pw  secret "));
  ASSERT_TRUE(signed_in) << signed_in.error();

  auto sent = requests_to("POST", "/v1/sign-in");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body, R"({"game":"launcher","email":"ada@example.com","password":"pw  secret "})");
  EXPECT_FALSE(sent[0].header("authorization"));

  // Comparing whole records also checks the fields left at their defaults: the answer says admin
  // is true, yet the stored record must still equal one where admin was never set.
  Stored expected;
  expected.issuer = state_->issuer;
  expected.subject = "subject-1";
  expected.label = "ada@example.com";
  expected.token = "new-token-1";  // the session's own admin flag is not taken over
  EXPECT_EQ(stored(), expected);
  // What load_account reads back must match the record in use, so a restart would find the same
  // sign-in.
  EXPECT_EQ(load_account(*state_)->stored, expected);
  EXPECT_EQ(notified_, 1);
}

TEST_F(PasswordTest, ANewSignInReplacesTheOldOneWhole) {
  // A second host plays the game's own API, so the requests that end the old sessions can be told
  // apart by where they arrive.
  olvane_fake::FakeHost game;
  Stored old = record("old-token-1");
  old.games["tidewake"] = "old-game-token";
  old.admin = true;
  old.allowed["tidewake"] = true;
  old.game_api["tidewake"] = {game.origin(), "old-api-token"};
  secrets_.insert(secrets_.end(), {"old-game-token", "old-api-token"});
  sign_in_locally(old);
  {
    // The lock is held only inside this block, because the sign-in below works on the same state.
    // The three values are leftovers of the old account that a new sign-in has to clear.
    auto locked = state_->lock();
    locked->notice = "You were signed out of the launcher. Sign in again to play signed in.";
    locked->flow_error = "Sign-in was cancelled.";
    locked->last_refresh["tidewake"] = MonotonicClock::now();
  }
  host_.answer("POST", "/v1/sign-in", Reply::json(200, session_json("subject-2", "launcher", "new-token-1")));
  ASSERT_TRUE(run(sign_in_with_password(state_, "b@example.com", "pw  secret ")));

  ASSERT_TRUE(stored());
  EXPECT_EQ(stored()->subject, "subject-2");
  // The answer carries no email, so the label falls back to a general phrase.
  EXPECT_EQ(stored()->label, "your Olvane account");
  EXPECT_TRUE(stored()->games.empty() && stored()->allowed.empty() && stored()->game_api.empty());
  EXPECT_FALSE(stored()->admin);
  {
    auto locked = state_->lock();
    EXPECT_FALSE(locked->notice);
    EXPECT_FALSE(locked->flow_error);
    EXPECT_TRUE(locked->last_refresh.empty());
  }
  // The old sessions are ended in the background after the sign-in has returned, so the test has
  // to wait for those requests. The two expected here are the sign-in and the DELETE.
  ASSERT_TRUE(host_.wait_for_requests(2));
  ASSERT_TRUE(eventually([&] { return requests_to("DELETE", "/v1/session").size() == 1; }));
  EXPECT_EQ(requests_to("DELETE", "/v1/session")[0].header("authorization"), "Bearer old-token-1");
  // The game's API is sent the token it issued itself, not the launcher's token.
  ASSERT_TRUE(game.wait_for_requests(1));
  EXPECT_EQ(game.requests()[0].header("authorization"), "Bearer old-api-token");
}

TEST_F(PasswordTest, FailuresGiveTheirSentenceAndChangeNothing) {
  struct Case {
    Reply reply;
    std::string text;
  };
  // The two 401 rows show that the sentence follows the error code and not the status. An unknown
  // code gets the general sentence, while a failure without a body counts as an unreadable reply.
  // The 200 rows fail on an empty token, on a session for another game and on JSON that isn't an
  // object.
  const Case cases[] = {
      {Reply::failure(401, "invalid_credentials"), "That email address or password isn't right."},
      {Reply::failure(401, "invalid_session"), "You were signed out. Sign in again."},
      {Reply::failure(429, "rate_limited"), "Too many tries. Wait a little, then try again."},
      {Reply::failure(400, "whatever"), "Something went wrong. Try again."},
      {Reply::empty(502), malformed},
      {Reply::json(200, session_json("subject-1", "launcher", "")), malformed},
      {Reply::json(200, session_json("subject-1", "tidewake", "new-token-1")), malformed},
      {Reply::json(200, "[]"), malformed},
  };
  // The state carries over from one case to the next, so a case that stored anything would also
  // show up in those after it.
  for (const Case& c : cases) {
    host_.answer("POST", "/v1/sign-in", c.reply);
    auto result = run(sign_in_with_password(state_, "ada@example.com", "pw  secret "));
    ASSERT_FALSE(result) << c.reply.body;
    EXPECT_EQ(result.error(), c.text) << c.reply.status << " " << c.reply.body;
    EXPECT_FALSE(stored());
    EXPECT_FALSE(file_exists());
  }
  // A session of another game is refused, not revoked.
  EXPECT_TRUE(requests_to("DELETE", "/v1/session").empty());
  // Counted over all eight cases: a failed sign-in tells listeners nothing.
  EXPECT_EQ(notified_, 0);
}

TEST_F(PasswordTest, ASignInThatCannotBeSavedIsNotTakenAndItsSessionEnds) {
  const Stored old = sign_in_locally(record("old-token-1"));
  host_.answer("POST", "/v1/sign-in", Reply::json(200, session_json("subject-2", "launcher", "new-token-1")));
  // A folder stands where account.json must be renamed to.
  std::filesystem::remove(account_json());
  // The file has to go first, since a folder can't be created under a name that a file holds. The
  // inner folder keeps the outer one from being empty, so it can't be replaced as an empty folder
  // might be.
  std::filesystem::create_directories(account_json() / "inside");
  auto result = run(sign_in_with_password(state_, "ada@example.com", "pw  secret "));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "The launcher couldn't save your sign-in on this computer.");
  // The file is gone by now, so this checks the record in memory: the old account stays in use
  // when the new one can't be saved.
  EXPECT_EQ(stored(), old);
  EXPECT_EQ(notified_, 0);
  ASSERT_TRUE(eventually([&] { return requests_to("DELETE", "/v1/session").size() == 1; }));
  // The token to end is the new one. The host has already opened that session, and nothing in the
  // launcher would hold it any longer; the old token is still in use.
  EXPECT_EQ(requests_to("DELETE", "/v1/session")[0].header("authorization"), "Bearer new-token-1");
  EXPECT_NE(log_lines().find("error olvane_launcher::account saving the account: "), std::string::npos) << log_lines();
}

TEST_F(PasswordTest, AccountCreationRunsOnOneGuestSession) {
  auto sent = run(start_sign_up(state_, " ada@example.com\u2003", "pw  secret "));
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_EQ(sent->email, "ada@example.com");
  EXPECT_EQ(sent->resendAfterSeconds, 30u);
  // The guest token stays pending after the sign-up, because resending and checking the code both
  // authorize with it.
  EXPECT_EQ(pending(), "guest-token-1");

  auto guest = requests_to("POST", "/v1/guest-sessions");
  ASSERT_EQ(guest.size(), 1u);
  EXPECT_EQ(guest[0].body, R"({"game":"launcher"})");
  auto sign_up = requests_to("POST", "/v1/account/sign-up");
  ASSERT_EQ(sign_up.size(), 1u);
  EXPECT_EQ(sign_up[0].header("authorization"), "Bearer guest-token-1");
  EXPECT_EQ(sign_up[0].body, R"({"email":"ada@example.com","password":"pw  secret "})");

  // A second try after a refused address reuses the pending guest session.
  ASSERT_TRUE(run(start_sign_up(state_, "ada@example.org", "pw  secret ")));
  EXPECT_EQ(requests_to("POST", "/v1/guest-sessions").size(), 1u);
  // The last sign-up request is the one for the second address, and it carries the same guest
  // token as the first.
  EXPECT_EQ(requests_to("POST", "/v1/account/sign-up").back().header("authorization"), "Bearer guest-token-1");

  auto resent = run(resend_code(state_));
  ASSERT_TRUE(resent);
  EXPECT_EQ(resent->resendAfterSeconds, 60u);
  auto resend = requests_to("POST", "/v1/account/resend-code");
  ASSERT_EQ(resend.size(), 1u);
  EXPECT_EQ(resend[0].header("authorization"), "Bearer guest-token-1");
  EXPECT_EQ(resend[0].body, "");
  // A POST without a body must not announce a content type either.
  EXPECT_FALSE(resend[0].header("content-type"));

  // The code check turns the guest session into the account's session: its
  // token is kept, whatever token the answer carries.
  host_.answer("POST", "/v1/account/verify",
               Reply::json(200, session_json("subject-9", "launcher", "other-token", R"("email":"ada@example.com")")));
  // The code is trimmed like the address, including the no-break space that pasted text may bring
  // along.
  ASSERT_TRUE(run(verify_sign_up(state_, "  123456\u00a0")));
  auto verify = requests_to("POST", "/v1/account/verify");
  ASSERT_EQ(verify.size(), 1u);
  EXPECT_EQ(verify[0].header("authorization"), "Bearer guest-token-1");
  EXPECT_EQ(verify[0].body, R"({"code":"123456"})");
  ASSERT_TRUE(stored());
  EXPECT_EQ(stored()->token, "guest-token-1");
  // The subject comes from the verify answer, although the token doesn't.
  EXPECT_EQ(stored()->subject, "subject-9");
  // The token now belongs to the stored account. Were it still pending, leaving account creation
  // would revoke the session the user has just signed in with.
  EXPECT_FALSE(pending());
}

TEST_F(PasswordTest, CodeStepsWithoutAGuestSessionSendNothing) {
  auto resent = run(resend_code(state_));
  ASSERT_FALSE(resent);
  EXPECT_EQ(resent.error(), malformed);
  auto verified = run(verify_sign_up(state_, "123456"));
  ASSERT_FALSE(verified);
  EXPECT_EQ(verified.error(), malformed);
  // Both errors are made locally: without a guest token there is nothing to authorize the request
  // with.
  EXPECT_EQ(host_.request_count(), 0u);
}

TEST_F(PasswordTest, AnExpiredGuestSessionIsForgottenOnlyWhenItIsStillTheOneUsed) {
  ASSERT_TRUE(run(start_sign_up(state_, "ada@example.com", "pw  secret ")));
  host_.answer("POST", "/v1/account/resend-code", Reply::failure(401, "invalid_session"));
  auto resent = run(resend_code(state_));
  ASSERT_FALSE(resent);
  EXPECT_EQ(resent.error(), "That took too long. Start again.");
  EXPECT_FALSE(pending());

  // The same error for an older token leaves a newer pending session alone.
  {
    auto locked = state_->lock();
    locked->pending_code_token = "guest-token-2";
  }
  // The function is told which token the failed request used and clears the pending one only if
  // the two match. Here guest-token-1 has expired while guest-token-2 is pending, so the user gets
  // the sentence but the newer session survives.
  EXPECT_EQ(code_flow_error_message(*state_, "guest-token-1", AccountsError::answered("invalid_session", 401)),
            "That took too long. Start again.");
  EXPECT_EQ(pending(), "guest-token-2");
  // The token matches this time, but a wrong code doesn't end the guest session, so the user can
  // type the code again.
  EXPECT_EQ(code_flow_error_message(*state_, "guest-token-2", AccountsError::answered("invalid_code", 400)),
            "That code isn't right, or it has expired.");
  EXPECT_EQ(pending(), "guest-token-2");

  // Checking a code handles an expired session as resending does; the token used here is
  // guest-token-2, which is still pending and so is dropped.
  host_.answer("POST", "/v1/account/verify", Reply::failure(401, "invalid_session"));
  auto verified = run(verify_sign_up(state_, "123456"));
  ASSERT_FALSE(verified);
  EXPECT_EQ(verified.error(), "That took too long. Start again.");
  EXPECT_FALSE(pending());
}

TEST_F(PasswordTest, LeavingAccountCreationWhileTheGuestSessionIsMadeDropsIt) {
  // Both flags are shared between the host's callback and the test's own thread, hence the
  // atomics.
  std::atomic<bool> asked{false};
  std::atomic<bool> left{false};
  // Holds back the guest session's answer until the user has left, which fixes the order of
  // events. Other paths return at once, so the later DELETE isn't delayed.
  host_.on_request([&](const olvane_fake::RecordedRequest& request) {
    if (request.path != "/v1/guest-sessions") return;
    asked = true;
    // The limit lets a failing test end instead of hanging.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!left && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  });
  // The launch policy matters: a deferred call would start only at get(), and the wait for the
  // guest request below would run out.
  auto started = std::async(std::launch::async, [&] { return run(start_sign_up(state_, "ada@example.com", "pw  secret ")); });
  ASSERT_TRUE(eventually([&] { return asked.load(); }));
  // No token is pending yet, so there is nothing to revoke at this point. The running sign-up has
  // to notice, once its answer arrives, that the user has left.
  leave_account_creation(*state_);
  left = true;
  auto result = started.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "That took too long. Start again.");
  EXPECT_FALSE(pending());
  // The address and password must not be sent for a sign-up the user has given up.
  EXPECT_TRUE(requests_to("POST", "/v1/account/sign-up").empty());
  ASSERT_TRUE(eventually([&] { return requests_to("DELETE", "/v1/session").size() == 1; }));
  // The token arrived after the user left, so the sign-up itself has to end that session.
  EXPECT_EQ(requests_to("DELETE", "/v1/session")[0].header("authorization"), "Bearer guest-token-1");
}

TEST_F(PasswordTest, LeavingAccountCreationRevokesThePendingGuestSession) {
  ASSERT_TRUE(run(start_sign_up(state_, "ada@example.com", "pw  secret ")));
  leave_account_creation(*state_);
  EXPECT_FALSE(pending());
  ASSERT_TRUE(eventually([&] { return requests_to("DELETE", "/v1/session").size() == 1; }));
  EXPECT_EQ(requests_to("DELETE", "/v1/session")[0].header("authorization"), "Bearer guest-token-1");
  // With nothing pending it only raises the generation.
  leave_account_creation(*state_);
  auto locked = state_->lock();
  // The two leaves each count, even the one that found nothing pending, while starting the sign-up
  // didn't raise the number.
  EXPECT_EQ(locked->code_generation, 2u);
}

TEST_F(PasswordTest, AFailedSaveAfterTheCodeCheckLeavesNoGuestSession) {
  ASSERT_TRUE(run(start_sign_up(state_, "ada@example.com", "pw  secret ")));
  // An empty token is no error here, unlike in a password sign-in, because the guest token is the
  // one kept. The check therefore gets as far as saving, which is the step meant to fail.
  host_.answer("POST", "/v1/account/verify", Reply::json(200, session_json("subject-9", "launcher", "")));
  fail_writes_ = true;
  auto verified = run(verify_sign_up(state_, "123456"));
  ASSERT_FALSE(verified);
  EXPECT_EQ(verified.error(), "The launcher couldn't save your sign-in on this computer.");
  EXPECT_FALSE(stored());
  // The guest session isn't kept for another try: it is revoked below, so a token left pending
  // would be of no use.
  EXPECT_FALSE(pending());
  ASSERT_TRUE(eventually([&] { return requests_to("DELETE", "/v1/session").size() == 1; }));
  EXPECT_EQ(requests_to("DELETE", "/v1/session")[0].header("authorization"), "Bearer guest-token-1");
  // Counted only after the DELETE has arrived; otherwise that late request could raise the number
  // and look like a second verify.
  const std::size_t before = host_.request_count();
  auto again = run(verify_sign_up(state_, "123456"));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), malformed);
  EXPECT_EQ(host_.request_count(), before);
}

TEST_F(PasswordTest, PasswordResetSendsItsCodeThenSignsIn) {
  host_.answer("POST", "/v1/password-reset", Reply::json(200, R"({"email":"ada@example.com","resendAfterSeconds":45})"));
  auto sent = run(start_password_reset(state_, "\tada@example.com "));
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->resendAfterSeconds, 45u);
  EXPECT_EQ(requests_to("POST", "/v1/password-reset")[0].body, R"({"game":"launcher","email":"ada@example.com"})");
  // Asking for a code signs nobody in; only the confirm step below stores a session.
  EXPECT_FALSE(stored());
  EXPECT_EQ(notified_, 0);

  host_.answer("POST", "/v1/password-reset/confirm",
               Reply::json(200, session_json("subject-1", "launcher", "new-token-1", R"("email":"ada@example.com")")));
  // Address and code are trimmed, but the new password keeps its leading space, as the expected
  // body shows.
  ASSERT_TRUE(run(confirm_password_reset(state_, "ada@example.com\u00a0", " 654321 ", " new-pass 1")));
  EXPECT_EQ(requests_to("POST", "/v1/password-reset/confirm")[0].body,
            R"({"game":"launcher","email":"ada@example.com","code":"654321","password":" new-pass 1"})");
  ASSERT_TRUE(stored());
  EXPECT_EQ(stored()->token, "new-token-1");

  // Replaces the successful answer above, so the same call now shows how a refused address is
  // reported.
  host_.answer("POST", "/v1/password-reset", Reply::failure(400, "invalid_email"));
  auto refused = run(start_password_reset(state_, "nope"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "That isn't an email address Olvane accounts can use.");
}

}  // namespace
}  // namespace olvane_launcher::account::testing
