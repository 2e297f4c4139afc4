// Game sessions and the access checks against a scripted accounts host and a
// scripted game API server, with a clock the tests move.
#include <gtest/gtest.h>

#include "account_fixture.h"
#include "launcher/account/access.h"
#include "launcher/account/game_session.h"
#include "launcher/account/restore.h"
#include "launcher/account/sign_out.h"

namespace olvane_launcher::account::testing {
namespace {

using std::chrono::seconds;

// Adds a second scripted host that plays the game's API server, and a clock that stands still
// until a test moves it. SetUp scripts a chain in which each step succeeds, so a test replaces
// just the answer it is about.
class GameTest : public AccountTest {
 protected:
  void SetUp() override {
    AccountTest::SetUp();
    AccountOptions timed;
    timed.clock = [this] {
      // Refreshes ask for the time from the run time's threads while the test moves it, so both
      // sides take this mutex.
      std::lock_guard lock(clock_mutex_);
      return now_;
    };
    state_ = make_state(std::move(timed));
    // The tokens and the assertion scripted below, registered so that TearDown looks for them in
    // the log of each test.
    secrets_.insert(secrets_.end(), {"game-token-new", "game-token-saved", "api-token-new", "api-token-saved",
                                     "assertion-1"});
    host_.answer("POST", "/v1/launcher/game-sessions",
                 Reply::json(200, session_json("subject-1", "tidewake", "game-token-new")));
    host_.answer("POST", "/v1/game-assertions", Reply::json(200, R"({"assertion":"assertion-1"})"));
    // The game's token travels in a response header; the body is not where it is looked for.
    game_.answer("POST", "/api/auth/olvane/exchange", Reply::json(200, "{}").with_header("Set-Auth-Token", "api-token-new"));
    game_.answer("GET", "/v1/me", Reply::json(200, R"({"access":{"canPlay":true}})"));
    game_.answer("POST", "/api/auth/sign-out", Reply::empty(204));
    game_.answer("GET", "/waitlist/tidewake", Reply::json(200, R"({"status":"waiting","place":3,"of":3})"));
    // Two kinds of rule: this one is decided by asking the game's own server at api, the other by
    // the admin flag of the launcher's session, so it needs no api.
    rule_.who = launcher_core::Who::Game;
    rule_.api = game_.origin();
    rule_.locked = "Not yet.";
    admins_.who = launcher_core::Who::Admins;
    admins_.locked = "Staff only.";
  }

  void advance(seconds by) {
    std::lock_guard lock(clock_mutex_);
    now_ += by;
  }

  bool settled() {
    auto locked = state_->lock();
    // Also true before anything has been scheduled, so it tells that a refresh has ended only when
    // asked after schedule_access_refresh.
    return locked->in_flight.empty();
  }

  std::optional<GameSessionToken> session_for(const std::string& game) { return run(game_session(state_, game)); }

  std::vector<olvane_fake::RecordedRequest> game_requests(const std::string& method, const std::string& path) {
    std::vector<olvane_fake::RecordedRequest> found;
    for (auto& request : game_.requests()) {
      if (request.method == method && request.path == path) found.push_back(request);
    }
    return found;
  }

  olvane_fake::FakeHost game_;
  launcher_core::Access rule_;
  launcher_core::Access admins_;
  std::mutex clock_mutex_;
  // Starts at the real time and moves only through advance, so a wait of 300 seconds costs the
  // test nothing.
  MonotonicClock::time_point now_ = MonotonicClock::now();
};

// ---- game sessions -------------------------------------------------------------

TEST_F(GameTest, NoGameSessionWhileSignedOut) {
  EXPECT_FALSE(session_for("tidewake"));
  // Counts requests of every kind, so not even the discovery document is fetched.
  EXPECT_EQ(host_.request_count(), 0u);
}

TEST_F(GameTest, ANewGameSessionIsAskedForAndSaved) {
  sign_in_locally(record());
  auto session = session_for("tidewake");
  ASSERT_TRUE(session);
  EXPECT_EQ(session->subject, "subject-1");
  EXPECT_EQ(session->token, "game-token-new");
  auto asked = requests_to("POST", "/v1/launcher/game-sessions");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].header("authorization"), "Bearer launcher-token-1");
  EXPECT_EQ(asked[0].body, R"({"game":"tidewake"})");
  // The token must be both in memory and in the file; the next line reads the file back.
  EXPECT_EQ(stored()->games.at("tidewake"), "game-token-new");
  EXPECT_EQ(load_account(*state_)->stored.games.at("tidewake"), "game-token-new");
  // A new game session changes nothing on the screen, so no redraw is asked for.
  EXPECT_EQ(notified_, 0);
}

TEST_F(GameTest, ASavedGameSessionIsConfirmedOrUsedUnconfirmed) {
  Stored saved = record();
  saved.games["tidewake"] = "game-token-saved";
  sign_in_locally(saved);
  // Kept for comparison: confirming a saved session must leave the file exactly as it is.
  const std::string text = file_text();

  // The confirming answer carries no token, so the saved one stays in use.
  host_.answer("GET", "/v1/session", Reply::json(200, session_json("subject-1", "tidewake", "")));
  auto confirmed = session_for("tidewake");
  ASSERT_TRUE(confirmed);
  EXPECT_EQ(confirmed->token, "game-token-saved");
  // The question is asked with the game's own token, not with the launcher's.
  EXPECT_EQ(requests_to("GET", "/v1/session")[0].header("authorization"), "Bearer game-token-saved");
  EXPECT_TRUE(requests_to("POST", "/v1/launcher/game-sessions").empty());
  EXPECT_EQ(file_text(), text);

  // None of these says clearly that the session has ended: a 401 with another code, the right code
  // with another status, and a body that is not an object. A refusal takes both 401 and
  // invalid_session, so the saved token is used unconfirmed.
  for (Reply reply : {Reply::failure(401, "expired"), Reply::failure(500, "invalid_session"), Reply::json(200, "[]")}) {
    host_.answer("GET", "/v1/session", reply);
    auto unconfirmed = session_for("tidewake");
    ASSERT_TRUE(unconfirmed) << reply.body;
    EXPECT_EQ(unconfirmed->token, "game-token-saved");
  }
  host_.stop();
  auto offline = session_for("tidewake");
  ASSERT_TRUE(offline);
  EXPECT_EQ(offline->token, "game-token-saved");
  // This game has no saved token to fall back on, so an unreachable host means no session.
  EXPECT_FALSE(session_for("ember-road"));
  const std::string log = log_lines();
  EXPECT_NE(log.find("warning olvane_launcher::account a session for ember-road: accounts service: unreachable"),
            std::string::npos)
      << log;
  // Falling back to a saved token is not logged, though the host failed to confirm it four times.
  EXPECT_EQ(log.find("a session for tidewake"), std::string::npos) << log;
}

TEST_F(GameTest, ARefusedOrForeignSavedSessionIsReplaced) {
  // An outright refusal, a session of another subject and a session of another game. In each case
  // the saved token is dropped and a new one asked for.
  for (Reply reply : {Reply::failure(401, "invalid_session"), Reply::json(200, session_json("subject-2", "tidewake", "")),
                      Reply::json(200, session_json("subject-1", "ember-road", ""))}) {
    // Puts the saved token back for each round, because the round before stored the new one in its
    // place.
    Stored saved = record();
    saved.games["tidewake"] = "game-token-saved";
    sign_in_locally(saved);
    host_.clear_requests();
    host_.answer("GET", "/v1/session", reply);
    auto session = session_for("tidewake");
    ASSERT_TRUE(session) << reply.body;
    EXPECT_EQ(session->token, "game-token-new");
    EXPECT_EQ(stored()->games.at("tidewake"), "game-token-new");
  }
  // The refused token is not revoked.
  EXPECT_TRUE(requests_to("DELETE", "/v1/session").empty());
}

TEST_F(GameTest, AnEndedLauncherSessionSignsOutWithTheNotice) {
  Stored saved = record();
  // Gives the sign-out a session to end at the game's server, which the last check looks for.
  saved.game_api["tidewake"] = {game_.origin(), "api-token-saved"};
  sign_in_locally(saved);
  // The launcher's own token is refused here, so the whole account goes, in memory and on disk,
  // and not just the game's session.
  host_.answer("POST", "/v1/launcher/game-sessions", Reply::failure(401, "invalid_session"));
  EXPECT_FALSE(session_for("tidewake"));
  EXPECT_FALSE(stored());
  EXPECT_FALSE(file_exists());
  EXPECT_EQ(account_snapshot(*state_).notice, std::string(signed_out_notice));
  // The game's server is told in the background, after session_for has returned.
  ASSERT_TRUE(game_.wait_for_requests(1));
  EXPECT_EQ(game_requests("POST", "/api/auth/sign-out")[0].header("authorization"), "Bearer api-token-saved");
}

TEST_F(GameTest, AGameSessionForAnotherGameOrWithoutATokenIsMalformedAndOneForAnotherSubjectIsRevoked) {
  sign_in_locally(record());
  // Another game, or no token: a malformed answer, logged, nothing stored.
  for (const std::string& answer : {session_json("subject-1", "ember-road", "game-token-new"), session_json("subject-1", "tidewake", "")}) {
    host_.answer("POST", "/v1/launcher/game-sessions", Reply::json(200, answer));
    EXPECT_FALSE(session_for("tidewake"));
    EXPECT_TRUE(stored()->games.empty());
  }
  EXPECT_NE(log_lines().find("a session for tidewake: accounts service: malformed answer"), std::string::npos);
  EXPECT_TRUE(requests_to("DELETE", "/v1/session").empty());

  // Another subject: revoked, not logged.
  const std::size_t lines = log_lines().size();
  host_.answer("POST", "/v1/launcher/game-sessions", Reply::json(200, session_json("subject-2", "tidewake", "game-token-new")));
  EXPECT_FALSE(session_for("tidewake"));
  // Waiting for the revocation first makes sure the foreign answer has been dealt with before the
  // log is measured again.
  ASSERT_TRUE(eventually([&] { return requests_to("DELETE", "/v1/session").size() == 1; }));
  EXPECT_EQ(requests_to("DELETE", "/v1/session")[0].header("authorization"), "Bearer game-token-new");
  EXPECT_EQ(log_lines().size(), lines);
}

TEST_F(GameTest, ASignOutWhileTheSessionIsAskedForRevokesIt) {
  sign_in_locally(record());
  std::atomic<bool> asked{false};
  std::atomic<bool> signed_out{false};
  // Holds the answer until the test has signed out, so that the game session arrives for a sign-in
  // that no longer exists.
  host_.on_request([&](const olvane_fake::RecordedRequest& request) {
    if (request.path != "/v1/launcher/game-sessions") return;
    asked = true;
    const auto limit = std::chrono::steady_clock::now() + seconds(10);
    while (!signed_out && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  });
  auto asking = std::async(std::launch::async, [&] { return session_for("tidewake"); });
  ASSERT_TRUE(eventually([&] { return asked.load(); }));
  // Names the launcher token it means to end; nullopt leaves no notice for the user.
  drop_session(*state_, "launcher-token-1", std::nullopt);
  signed_out = true;
  EXPECT_FALSE(asking.get());
  // The new session has no record left to belong to, so it is ended at the host with its own token
  // instead of being handed out.
  ASSERT_TRUE(eventually([&] { return requests_to("DELETE", "/v1/session").size() == 1; }));
  EXPECT_EQ(requests_to("DELETE", "/v1/session")[0].header("authorization"), "Bearer game-token-new");
}

TEST_F(GameTest, AGameSessionThatCannotBeSavedIsStillUsed) {
  sign_in_locally(record());
  // Switched on after the sign-in, whose own save is expected to succeed.
  fail_writes_ = true;
  auto session = session_for("tidewake");
  ASSERT_TRUE(session);
  EXPECT_EQ(session->token, "game-token-new");
  // A failed save is logged but does not undo the change in memory, so the session lasts for this
  // run of the launcher.
  EXPECT_EQ(stored()->games.at("tidewake"), "game-token-new");
  EXPECT_NE(log_lines().find("error olvane_launcher::account saving the account: disk full"), std::string::npos);
}

// ---- access verdicts -------------------------------------------------------------

TEST_F(GameTest, SignedOutEveryRuleIsLockedAndNothingStarts) {
  EXPECT_EQ(schedule_access_refresh(state_, "tidewake", rule_), AccessVerdict::Locked);
  EXPECT_EQ(schedule_access_refresh(state_, "ember-road", admins_), AccessVerdict::Locked);
  auto locked = state_->lock();
  // An empty last_refresh means that the throttle was not used up either: a check can start right
  // after a sign-in instead of 300 seconds later.
  EXPECT_TRUE(locked->last_refresh.empty());
  EXPECT_TRUE(locked->in_flight.empty());
}

TEST_F(GameTest, TheWholeChainGivesAVerdictAndSavesIt) {
  sign_in_locally(record());
  EXPECT_EQ(schedule_access_refresh(state_, "tidewake", rule_), AccessVerdict::Checking);
  // The first call started the chain and its key is in flight, so this one starts nothing; the
  // counts of one below depend on it. Both report Checking because there is no stored answer yet.
  EXPECT_EQ(schedule_access_refresh(state_, "tidewake", rule_), AccessVerdict::Checking);
  ASSERT_TRUE(eventually([&] { return settled(); }));
  // Still inside the 300 seconds, so this reads the stored answer without starting another check.
  EXPECT_EQ(schedule_access_refresh(state_, "tidewake", rule_), AccessVerdict::MayPlay);

  // One chain: game session, assertion, exchange, /v1/me.
  EXPECT_EQ(requests_to("POST", "/v1/launcher/game-sessions").size(), 1u);
  auto assertion = requests_to("POST", "/v1/game-assertions");
  ASSERT_EQ(assertion.size(), 1u);
  EXPECT_EQ(assertion[0].header("authorization"), "Bearer game-token-new");
  EXPECT_EQ(assertion[0].body, R"({"audience":"tidewake"})");
  auto exchange = game_requests("POST", "/api/auth/olvane/exchange");
  ASSERT_EQ(exchange.size(), 1u);
  EXPECT_EQ(exchange[0].body, R"({"assertion":"assertion-1"})");
  // The assertion in the body is what proves the user here, so no bearer token is sent to the
  // exchange.
  EXPECT_FALSE(exchange[0].header("authorization"));
  auto me = game_requests("GET", "/v1/me");
  ASSERT_EQ(me.size(), 1u);
  EXPECT_EQ(me[0].header("authorization"), "Bearer api-token-new");

  // Read back from the file, which shows that the answer and both tokens outlast the process.
  auto saved = load_account(*state_);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->stored.allowed.at("tidewake"), true);
  EXPECT_EQ(saved->stored.game_api.at("tidewake"), (GameApiSession{game_.origin(), "api-token-new"}));
  EXPECT_EQ(saved->stored.games.at("tidewake"), "game-token-new");

  // The next check, 300 seconds on, uses the saved game-API token alone.
  advance(seconds(300));
  game_.clear_requests();
  host_.clear_requests();
  game_.answer("GET", "/v1/me", Reply::json(200, R"({"access":{"canPlay":false}})"));
  // A stored answer stays in force while a new check runs, so this is MayPlay and not Checking,
  // although the server is about to say no. The Locked that follows is the new answer.
  EXPECT_EQ(schedule_access_refresh(state_, "tidewake", rule_), AccessVerdict::MayPlay);
  ASSERT_TRUE(eventually([&] { return settled(); }));
  EXPECT_EQ(schedule_access_refresh(state_, "tidewake", rule_), AccessVerdict::Locked);
  EXPECT_EQ(game_requests("GET", "/v1/me").size(), 1u);
  EXPECT_EQ(game_requests("GET", "/v1/me")[0].header("authorization"), "Bearer api-token-new");
  // With a usable token for the game's API, neither a game session nor an assertion is needed.
  EXPECT_EQ(host_.request_count(), 0u);
}

TEST_F(GameTest, TheThrottleAllowsOneStartPer300SecondsAndOneRunPerKey) {
  sign_in_locally(record());
  game_.stop();  // the game server cannot be reached
  EXPECT_EQ(schedule_access_refresh(state_, "tidewake", rule_), AccessVerdict::Checking);
  ASSERT_TRUE(eventually([&] { return settled(); }));
  // The check has ended without an answer, and an unknown answer after a finished check is Locked.
  EXPECT_EQ(schedule_access_refresh(state_, "tidewake", rule_), AccessVerdict::Locked);
  advance(seconds(299));
  EXPECT_EQ(schedule_access_refresh(state_, "tidewake", rule_), AccessVerdict::Locked);
  // At 299 seconds the call started nothing, so the count is still that of the first check. One
  // second more reaches the limit of 300.
  EXPECT_EQ(requests_to("POST", "/v1/launcher/game-sessions").size(), 1u);
  advance(seconds(1));
  // A refresh still running holds its key, however long it takes.
  std::atomic<bool> asked{false};
  std::atomic<bool> release{false};
  // The first check saved a game session before it failed at the game's server. The second begins
  // by confirming that session at this path, which is where it is held.
  host_.on_request([&](const olvane_fake::RecordedRequest& request) {
    if (request.path != "/v1/session") return;
    asked = true;
    const auto limit = std::chrono::steady_clock::now() + seconds(10);
    while (!release && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  });
  EXPECT_EQ(schedule_access_refresh(state_, "tidewake", rule_), AccessVerdict::Checking);
  ASSERT_TRUE(eventually([&] { return asked.load(); }));
  // Well past the throttle, so it is the key in flight alone that now keeps a second check from
  // starting.
  advance(seconds(600));
  EXPECT_EQ(schedule_access_refresh(state_, "tidewake", rule_), AccessVerdict::Checking);
  release = true;
  ASSERT_TRUE(eventually([&] { return settled(); }));
  EXPECT_EQ(requests_to("GET", "/v1/session").size(), 1u);
  const std::string log = log_lines();
  EXPECT_NE(log.find("warning olvane_launcher::account signing in to tidewake's server: accounts service: unreachable"),
            std::string::npos)
      << log;
}

TEST_F(GameTest, AdminGamesShareOneRefreshOfTheFlag) {
  sign_in_locally(record());
  host_.answer("GET", "/v1/session", Reply::json(200, session_json("subject-1", "launcher", "", R"("admin":true)")));
  EXPECT_EQ(schedule_access_refresh(state_, "ember-road", admins_), AccessVerdict::Checking);
  // The flag belongs to the account and not to a game, so both games use one key, and this call
  // finds the refresh already running.
  EXPECT_EQ(schedule_access_refresh(state_, "salt-lanterns", admins_), AccessVerdict::Checking);
  ASSERT_TRUE(eventually([&] { return settled(); }));
  EXPECT_EQ(requests_to("GET", "/v1/session").size(), 1u);
  // The flag is read from the launcher's own session, hence the launcher's token.
  EXPECT_EQ(requests_to("GET", "/v1/session")[0].header("authorization"), "Bearer launcher-token-1");
  EXPECT_EQ(schedule_access_refresh(state_, "ember-road", admins_), AccessVerdict::MayPlay);
  EXPECT_EQ(schedule_access_refresh(state_, "salt-lanterns", admins_), AccessVerdict::MayPlay);
  EXPECT_EQ(load_account(*state_)->stored.admin, true);
}

TEST_F(GameTest, TheAdminCheckSignsOutOnlyForItsTwoCases) {
  struct Case {
    Reply reply;
    bool signed_in_after;
    std::optional<std::string> notice;
  };
  // Signed out by a refused session, with a notice, and by a session for another subject or game,
  // without one. A server error or an unchanged flag leaves the sign-in alone.
  const Case cases[] = {
      {Reply::failure(401, "invalid_session"), false, std::string(signed_out_notice)},
      {Reply::json(200, session_json("subject-2", "launcher", "")), false, std::nullopt},
      {Reply::json(200, session_json("subject-1", "tidewake", "")), false, std::nullopt},
      {Reply::failure(500, "oops"), true, std::nullopt},
      {Reply::json(200, session_json("subject-1", "launcher", "", R"("admin":false)")), true, std::nullopt},
  };
  for (const Case& c : cases) {
    Stored saved = record();
    // Equal to the flag in the last case, so that answer brings no change and the file must stay
    // as it was.
    saved.admin = false;
    sign_in_locally(saved);
    const std::string text = file_text();
    {
      auto locked = state_->lock();
      // The first case sets a notice, which would otherwise still be there when the later cases
      // compare theirs.
      locked->notice.reset();
    }
    host_.answer("GET", "/v1/session", c.reply);
    run(refresh_admin_flag(state_));
    EXPECT_EQ(is_signed_in(*state_), c.signed_in_after) << c.reply.body;
    EXPECT_EQ(account_snapshot(*state_).notice, c.notice) << c.reply.body;
    if (c.signed_in_after) {
      EXPECT_EQ(file_text(), text) << "nothing changed, nothing saved";
    }
  }
  // Not one of the five cases writes a line, the server error included.
  EXPECT_EQ(log_lines(), "");
}

TEST_F(GameTest, SavedGameApiTokensAreUsedOnlyForTheirApi) {
  // A saved token for another api text is not used and not signed out.
  Stored saved = record();
  // The same server, but with a slash at the end. The api is compared as text, so this token
  // counts as one for another api.
  saved.game_api["tidewake"] = {game_.origin() + "/", "api-token-saved"};
  saved.games["tidewake"] = "game-token-saved";
  sign_in_locally(saved);
  host_.answer("GET", "/v1/session", Reply::json(200, session_json("subject-1", "tidewake", "")));
  run(refresh_who_plays(state_, "tidewake", game_.origin()));
  // The new token takes the old one's place under the same game, now with the api as it was asked
  // for.
  EXPECT_EQ(stored()->game_api.at("tidewake"), (GameApiSession{game_.origin(), "api-token-new"}));
  EXPECT_EQ(stored()->allowed.at("tidewake"), true);
  EXPECT_TRUE(game_requests("POST", "/api/auth/sign-out").empty());
  for (auto& request : game_.requests()) EXPECT_NE(request.header("authorization"), "Bearer api-token-saved");
}

TEST_F(GameTest, TheSavedTokensAnswersDecideWhatFollows) {
  Stored saved = record();
  saved.game_api["tidewake"] = {game_.origin(), "api-token-saved"};
  saved.games["tidewake"] = "game-token-saved";
  saved.allowed["tidewake"] = true;
  sign_in_locally(saved);
  host_.answer("GET", "/v1/session", Reply::json(200, session_json("subject-1", "tidewake", "")));

  // 403 or no answer: logged, the stored answer stays, no new token.
  game_.answer_once("GET", "/v1/me", Reply::failure(403, "forbidden"));
  run(refresh_who_plays(state_, "tidewake", game_.origin()));
  // Compares the whole record, so the tokens and the earlier permission are all shown to be
  // untouched.
  EXPECT_EQ(stored(), saved);
  EXPECT_TRUE(game_requests("POST", "/api/auth/olvane/exchange").empty());
  EXPECT_NE(log_lines().find("warning olvane_launcher::account asking tidewake who plays: accounts service: 403 forbidden"),
            std::string::npos);

  // 401: a new token, then /v1/me with it; a failure then still keeps it.
  game_.answer_once("GET", "/v1/me", Reply::failure(401, "whatever"));
  game_.answer_once("GET", "/v1/me", Reply::empty(500));
  run(refresh_who_plays(state_, "tidewake", game_.origin()));
  // Stored as soon as the exchange gave it, so the failed question after it does not lose the
  // token, nor the earlier answer.
  EXPECT_EQ(stored()->game_api.at("tidewake").token, "api-token-new");
  EXPECT_EQ(stored()->allowed.at("tidewake"), true);
  auto me = game_requests("GET", "/v1/me");
  // The 403 of the first run, then the 401 and the 500 of the second.
  ASSERT_EQ(me.size(), 3u);
  EXPECT_EQ(me[2].header("authorization"), "Bearer api-token-new");
}

TEST_F(GameTest, ExchangeAndAssertionFailures) {
  sign_in_locally(record());
  // An unusable set-auth-token header: logged, nothing stored.
  for (Reply reply : {Reply::json(200, "{}"), Reply::json(200, "{}").with_header("set-auth-token", ""),
                      Reply::json(200, "{}").with_header("set-auth-token", std::string(1025, 'a'))}) {
    game_.answer("POST", "/api/auth/olvane/exchange", reply);
    run(refresh_who_plays(state_, "tidewake", game_.origin()));
    EXPECT_TRUE(stored()->game_api.empty());
  }
  EXPECT_NE(log_lines().find("signing in to tidewake's server: accounts service: malformed answer"), std::string::npos);
  EXPECT_TRUE(game_requests("GET", "/v1/me").empty());

  // An assertion refused for an ended game session forgets that session.
  ASSERT_FALSE(stored()->games.empty());
  // The session is confirmed here, so the refusal comes from the assertion step and not from the
  // check before it.
  host_.answer("GET", "/v1/session", Reply::json(200, session_json("subject-1", "tidewake", "")));
  host_.answer("POST", "/v1/game-assertions", Reply::failure(401, "invalid_session"));
  run(refresh_who_plays(state_, "tidewake", game_.origin()));
  EXPECT_TRUE(stored()->games.empty());
  EXPECT_TRUE(load_account(*state_)->stored.games.empty());
  EXPECT_NE(log_lines().find("an assertion for tidewake: accounts service: 401 invalid_session"), std::string::npos);
  // Only the game's session is given up; the launcher's sign-in does not depend on it.
  EXPECT_TRUE(is_signed_in(*state_));
}

TEST_F(GameTest, ANewTokenForAnEndedSignInIsSignedOutAtTheGame) {
  sign_in_locally(record());
  std::atomic<bool> asked{false};
  std::atomic<bool> signed_out{false};
  // Holds the exchange's answer until the test has signed out, so the token is issued for a
  // sign-in that has already ended.
  game_.on_request([&](const olvane_fake::RecordedRequest& request) {
    if (request.path != "/api/auth/olvane/exchange") return;
    asked = true;
    const auto limit = std::chrono::steady_clock::now() + seconds(10);
    while (!signed_out && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  });
  auto checking = std::async(std::launch::async, [&] { run(refresh_who_plays(state_, "tidewake", game_.origin())); });
  ASSERT_TRUE(eventually([&] { return asked.load(); }));
  drop_session(*state_, "launcher-token-1", std::nullopt);
  signed_out = true;
  checking.get();
  ASSERT_TRUE(eventually([&] { return game_requests("POST", "/api/auth/sign-out").size() == 1; }));
  // The game's server has opened a session that no record will hold, so it is signed out there
  // with the new token, and /v1/me is not asked.
  EXPECT_EQ(game_requests("POST", "/api/auth/sign-out")[0].header("authorization"), "Bearer api-token-new");
  EXPECT_TRUE(game_requests("GET", "/v1/me").empty());
}

TEST_F(GameTest, TheWaitlistStandingIsAskedOnlyForALockedGameAndSaved) {
  // The address has a query and a fragment on purpose: the request checked below must go to the
  // bare path, /waitlist/tidewake.
  rule_.waitlist = launcher_core::Waitlist{game_.origin() + "/waitlist/tidewake?x=1#f", "https://tidewake.example/wait"};
  game_.answer("GET", "/v1/me", Reply::json(200, R"({"access":{"canPlay":false}})"));
  sign_in_locally(record());
  EXPECT_EQ(schedule_access_refresh(state_, "tidewake", rule_), AccessVerdict::Checking);
  ASSERT_TRUE(eventually([&] { return !game_requests("GET", "/waitlist/tidewake").empty(); }));
  ASSERT_TRUE(eventually([&] { return stored() && stored()->waitlist.contains("tidewake"); }));
  auto asked = game_requests("GET", "/waitlist/tidewake");
  EXPECT_EQ(asked[0].target, "/waitlist/tidewake");
  // The waitlist is asked with the game session's token, not with the one for the game's API.
  EXPECT_EQ(asked[0].header("authorization"), "Bearer game-token-new");
  EXPECT_EQ(stored()->waitlist.at("tidewake"), WaitlistPlace::waiting(3, 3));
  // The file follows once the lock is let go.
  ASSERT_TRUE(eventually([&] {
    auto saved = load_account(*state_);
    return saved && saved->stored.waitlist.contains("tidewake");
  }));
  EXPECT_EQ(load_account(*state_)->stored.waitlist.at("tidewake"), WaitlistPlace::waiting(3, 3));

  const std::string waitlist = rule_.waitlist->api;
  struct Case {
    Reply reply;
    std::optional<WaitlistPlace> place;  // none: a logged failure, the standing kept
  };
  // A place beside not_joined is ignored. Waiting needs a place from 1 up to of, so 4 of 3 and 0
  // of 3 are malformed, as is an unknown spelling of the status. The 401 is a failure like the
  // others and signs nobody out.
  const Case cases[] = {
      {Reply::json(200, R"({"status":"not_joined","place":2})"), WaitlistPlace::not_joined()},
      {Reply::json(200, R"({"status":"off"})"), WaitlistPlace::off()},
      {Reply::json(200, R"({"status":"waiting","place":4,"of":3})"), std::nullopt},
      {Reply::json(200, R"({"status":"waiting","place":0,"of":3})"), std::nullopt},
      {Reply::json(200, R"({"status":"notJoined"})"), std::nullopt},
      {Reply::failure(401, "invalid_session"), std::nullopt},
  };
  for (const Case& c : cases) {
    // Read anew for each case, because the cases build on one another: after off has been stored,
    // the four failures that follow must all leave off in place.
    const WaitlistPlace before = stored()->waitlist.at("tidewake");
    game_.answer("GET", "/waitlist/tidewake", c.reply);
    run(refresh_waitlist(state_, "tidewake", waitlist));
    EXPECT_EQ(stored()->waitlist.at("tidewake"), c.place.value_or(before)) << c.reply.body;
    EXPECT_TRUE(is_signed_in(*state_));
  }
  EXPECT_NE(log_lines().find("asking tidewake for the waitlist: accounts service: malformed answer"), std::string::npos);
  EXPECT_NE(log_lines().find("asking tidewake for the waitlist: accounts service: 401 invalid_session"),
            std::string::npos);

  // Never asked while the game may be played, nor while the answer is unknown.
  game_.clear_requests();
  // The answer was false until here, which is what let the cases above ask at all.
  set_allowed(*state_, "launcher-token-1", "tidewake", true);
  run(refresh_waitlist(state_, "tidewake", waitlist));
  {
    auto locked = state_->lock();
    // Without an entry the answer is unknown, which is neither yes nor no, and the waitlist is
    // asked only after a no.
    locked->stored->allowed.erase("tidewake");
  }
  run(refresh_waitlist(state_, "tidewake", waitlist));
  EXPECT_TRUE(game_requests("GET", "/waitlist/tidewake").empty());
  EXPECT_TRUE(stored()->waitlist.contains("tidewake")) << "a standing is never removed";
}

TEST_F(GameTest, SetAllowedSavesOnlyChangesOfTheCurrentSignIn) {
  sign_in_locally(record());
  // A check can end after its sign-in has been replaced. The token tells which sign-in the answer
  // belongs to, and one that does not match changes nothing.
  set_allowed(*state_, "launcher-token-other", "tidewake", true);
  EXPECT_FALSE(stored()->allowed.contains("tidewake"));
  // No entry and false are different states, so this first no is a change and is saved.
  set_allowed(*state_, "launcher-token-1", "tidewake", false);
  EXPECT_EQ(load_account(*state_)->stored.allowed.at("tidewake"), false);
  // From here on an attempt to save would fail and leave a line in the log, which makes a needless
  // save visible.
  fail_writes_ = true;
  set_allowed(*state_, "launcher-token-1", "tidewake", false);  // no change: no save, no log
  EXPECT_EQ(log_lines().find("saving the account"), std::string::npos);
}

TEST_F(GameTest, AConfirmedRestoreMarksTheAdminFlagFresh) {
  Stored saved = record();
  saved.admin = true;
  // Written to the file but not set in the state, so it is restore_session that signs in from it.
  ASSERT_TRUE(save_account(*state_, saved));
  host_.answer("GET", "/v1/session",
               Reply::json(200, session_json("subject-1", "launcher", "", R"("email":"ada@example.com","admin":true)")));
  run(restore_session(state_));
  // Drops the request made by the restore, so the count at the end is that of the later refresh
  // alone.
  host_.clear_requests();
  EXPECT_EQ(schedule_access_refresh(state_, "ember-road", admins_), AccessVerdict::MayPlay);
  // Nothing is in flight: the restore has just read the flag, and that counts as its refresh for
  // the throttle.
  EXPECT_TRUE(settled());
  advance(seconds(300));
  // The throttle has run out, so this call starts a refresh while it still answers from the stored
  // flag.
  EXPECT_EQ(schedule_access_refresh(state_, "ember-road", admins_), AccessVerdict::MayPlay);
  ASSERT_TRUE(eventually([&] { return settled() && host_.request_count() == 1; }));
}

}  // namespace
}  // namespace olvane_launcher::account::testing
