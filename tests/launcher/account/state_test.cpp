// The account state's snapshot and label rules, discovery loading, restoring
// the saved sign-in at start, and signing out, against a scripted accounts
// host.
#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "account_fixture.h"
#include "launcher/account/discovery.h"
#include "launcher/account/restore.h"
#include "launcher/account/sign_out.h"

namespace olvane_launcher::account::testing {
namespace {

using launcher_core::accounts::Session;
using launcher_core::accounts::SignInProvider;
using Kind = AccountStatus::Kind;

// Both addresses are optional so that a test can tell an absent one (nullopt) from an empty one,
// which account_label treats differently.
Session session_of(std::optional<std::string> email, std::optional<std::string> provider_email,
                   std::vector<std::string> providers) {
  Session session;
  session.subject = "s";
  session.game = "launcher";
  session.email = std::move(email);
  session.providerEmail = std::move(provider_email);
  session.providers = std::move(providers);
  return session;
}

TEST(AccountLabel, EmailThenProviderEmailThenProviderWording) {
  EXPECT_EQ(account_label(session_of("a@x", "p@x", {"apple"})), "a@x");
  // An empty email still counts as present, so it wins over "p@x" and the label is empty. Only an
  // absent email lets the provider's address through.
  EXPECT_EQ(account_label(session_of("", "p@x", {})), "");
  EXPECT_EQ(account_label(session_of(std::nullopt, "p@x", {"google"})), "p@x");
  EXPECT_EQ(account_label(session_of(std::nullopt, std::nullopt, {"google", "apple"})), "your Google account");
  EXPECT_EQ(account_label(session_of(std::nullopt, std::nullopt, {"apple"})), "your Apple account");
  // Provider names are matched with their case: "Apple" is not "apple" and gets the general
  // wording, just like an empty list.
  EXPECT_EQ(account_label(session_of(std::nullopt, std::nullopt, {"Apple"})), "your Olvane account");
  EXPECT_EQ(account_label(session_of(std::nullopt, std::nullopt, {})), "your Olvane account");
}

TEST(AdminKey, IsSixBytesStartingWithNul) {
  // The size has to count the leading NUL. A key built from a plain C string would end at that
  // byte and be empty.
  EXPECT_EQ(admin_refresh_key().size(), 6u);
  EXPECT_EQ(admin_refresh_key()[0], '\0');
  EXPECT_EQ(admin_refresh_key().substr(1), "admin");
}

// Adds nothing to the fixture but a suite name. The tests share its scripted host_, the state_
// under test, the data_ folder, the notified_ count and the switches fail_writes_ and
// fail_removes_.
class StateTest : public AccountTest {};

TEST_F(StateTest, SnapshotFollowsDiscoveryAndSignIn) {
  // Before any discovery answer the state is Connecting, which is kept apart from Unreachable, the
  // result of a load that failed or offered no launcher sign-in.
  AccountSnapshot start = account_snapshot(*state_);
  EXPECT_EQ(start.account.kind, Kind::Connecting);
  EXPECT_TRUE(start.providers.empty());
  EXPECT_FALSE(start.email_sign_in);

  struct Case {
    std::string document;
    Kind account;
    std::vector<SignInProvider> providers;
    bool email;
  };
  // Ready hangs on "launcher" being true: the third case offers email and Apple but has it false,
  // so nothing is offered. A provider must list "launcher" itself, which leaves out Apple with
  // "web" in the fourth case, and the launcher's return must include "loopback", which leaves out
  // Apple in the last. Email sign-in does not depend on the return, so it stays on there.
  const Case cases[] = {
      {usable_discovery, Kind::Ready, {SignInProvider::Apple, SignInProvider::Google}, true},
      {R"({"issuer":"x"})", Kind::Unreachable, {}, false},
      {R"({"issuer":"x","launcher":false,"email_accounts":true,"providers":{"apple":["launcher"]},)"
       R"("provider_return":{"launcher":["loopback"]}})",
       Kind::Unreachable, {}, false},
      {R"({"issuer":"x","launcher":true,"providers":{"google":["launcher"],"apple":["web"]},)"
       R"("provider_return":{"launcher":["loopback"]}})",
       Kind::Ready, {SignInProvider::Google}, false},
      {R"({"issuer":"x","launcher":true,"email_accounts":true,"providers":{"apple":["launcher"]},)"
       R"("provider_return":{"launcher":["web"]}})",
       Kind::Ready, {}, true},
  };
  // The cases run on one state, so each document also has to replace the one before: the second
  // turns Ready back into Unreachable. refresh_discovery is used because ensure_discovery sends
  // nothing while a usable document is loaded.
  for (const Case& c : cases) {
    host_.answer("GET", "/.well-known/olvane-accounts.json", Reply::json(200, c.document));
    run(refresh_discovery(state_));
    AccountSnapshot snapshot = account_snapshot(*state_);
    EXPECT_EQ(snapshot.account.kind, c.account) << c.document;
    EXPECT_EQ(snapshot.providers, c.providers) << c.document;
    EXPECT_EQ(snapshot.email_sign_in, c.email) << c.document;
  }

  // Signed in: the label, and the offers of the loaded document all the same.
  host_.answer("GET", "/.well-known/olvane-accounts.json", Reply::json(200, usable_discovery));
  run(refresh_discovery(state_));
  sign_in_locally(record());
  AccountSnapshot signed_in = account_snapshot(*state_);
  // Being signed in takes the place of Ready in the account status and carries the label, while
  // the provider and email offers still come from the document.
  EXPECT_EQ(signed_in.account, (AccountStatus{Kind::SignedIn, "ada@example.com"}));
  EXPECT_EQ(signed_in.providers.size(), 2u);
  EXPECT_TRUE(signed_in.email_sign_in);
  EXPECT_TRUE(is_signed_in(*state_));
  EXPECT_TRUE(is_current_session(*state_, "launcher-token-1"));
  EXPECT_FALSE(is_current_session(*state_, "launcher-token-2"));
  // Tokens are compared whole and untrimmed, so one trailing space makes it another session.
  EXPECT_FALSE(is_current_session(*state_, "launcher-token-1 "));
}

TEST_F(StateTest, DiscoveryKeepsALoadedDocumentThroughFailures) {
  host_.answer("GET", "/.well-known/olvane-accounts.json", Reply::failure(503, "down"));
  run(refresh_discovery(state_));
  EXPECT_EQ(account_snapshot(*state_).account.kind, Kind::Unreachable);
  // A failed load asks for a redraw too, since the status has moved from Connecting to
  // Unreachable.
  EXPECT_EQ(notified_, 1);

  host_.answer("GET", "/.well-known/olvane-accounts.json", Reply::json(200, usable_discovery));
  run(load_discovery_task(state_));
  EXPECT_EQ(account_snapshot(*state_).account.kind, Kind::Ready);

  // A usable document: activations send nothing; a failed refresh keeps it
  // and still asks for a redraw.
  host_.clear_requests();
  run(ensure_discovery(state_));
  EXPECT_EQ(host_.request_count(), 0u);
  host_.answer("GET", "/.well-known/olvane-accounts.json", Reply::empty(500));
  const int before = notified_;
  // The 500 carries no document, so the loaded one stands. The next step differs in that a 200
  // answer without launcher sign-in is a document, and it does replace the usable one.
  run(refresh_discovery(state_));
  EXPECT_EQ(account_snapshot(*state_).account.kind, Kind::Ready);
  EXPECT_EQ(notified_, before + 1);

  // A document that closes the launcher's sign-in replaces it, and then every
  // activation asks again.
  host_.answer("GET", "/.well-known/olvane-accounts.json", Reply::json(200, R"({"issuer":"x"})"));
  run(refresh_discovery(state_));
  EXPECT_EQ(account_snapshot(*state_).account.kind, Kind::Unreachable);
  host_.clear_requests();
  run(ensure_discovery(state_));
  EXPECT_EQ(host_.request_count(), 1u);
}

// ---- restoring at start ------------------------------------------------------

TEST_F(StateTest, RestoreWithoutAFileStaysSignedOutAndAsksNoSession) {
  run(restore_session(state_));
  EXPECT_FALSE(stored());
  // Discovery is loaded even when nobody is signed in, as the sign-in offers come from it; without
  // a saved token there is no session to confirm.
  EXPECT_EQ(requests_to("GET", "/.well-known/olvane-accounts.json").size(), 1u);
  EXPECT_TRUE(requests_to("GET", "/v1/session").empty());
}

TEST_F(StateTest, AWindowCanWaitForTheStartsReadOfTheSavedSignIn) {
  const auto soon = [](auto wait) { return std::chrono::steady_clock::now() + wait; };
  // Before the read nothing is known; the wait ends at its deadline.
  EXPECT_FALSE(wait_for_saved_sign_in(*state_, soon(std::chrono::milliseconds(50))));
  // The restore's read ends it, signed out as well as signed in.
  run(restore_session(state_));
  // A deadline of now leaves no time to wait, so true can only mean that the restore has already
  // recorded its read, although it found no account.
  EXPECT_TRUE(wait_for_saved_sign_in(*state_, soon(std::chrono::seconds(0))));

  SharedAccountState fresh = make_state();
  ASSERT_TRUE(save_account(*fresh, record()));
  // The restore runs on its own thread so that the wait can overlap it. The 20 seconds are only an
  // upper bound, as the wait ends with the read.
  std::thread restore([&] { run(restore_session(fresh)); });
  EXPECT_TRUE(wait_for_saved_sign_in(*fresh, soon(std::chrono::seconds(20))));
  // This holds as soon as the wait returns, so the restore must publish the sign-in before it
  // reports the read as done. In the other order a window could briefly show a signed-in user as
  // signed out.
  EXPECT_TRUE(is_signed_in(*fresh));
  restore.join();
}

TEST_F(StateTest, RestoreRemovesTheHandoffFolderOfAnEarlierRun) {
  // The nested folder makes the removal recursive: deleting just the files at the top would leave
  // "deep" and with it the Handoff folder.
  std::filesystem::create_directories(data_ / "Handoff" / "deep");
  std::ofstream(data_ / "Handoff" / "tidewake.json") << "{}";
  run(restore_session(state_));
  EXPECT_FALSE(std::filesystem::exists(data_ / "Handoff"));
}

TEST_F(StateTest, RestoreConfirmsTheSessionAndRefreshesLabelAndAdminFlag) {
  Stored saved = record();
  saved.games["ember-road"] = "game-token-1";
  secrets_.push_back("game-token-1");
  ASSERT_TRUE(save_account(*state_, saved));
  host_.answer("GET", "/v1/session",
               Reply::json(200, session_json("subject-1", "launcher", "", R"("email":"new@example.com","admin":true)")));

  run(restore_session(state_));
  auto now = stored();
  ASSERT_TRUE(now);
  EXPECT_EQ(now->label, "new@example.com");
  EXPECT_EQ(now->admin, true);
  EXPECT_EQ(now->games, saved.games);
  auto sent = requests_to("GET", "/v1/session");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("authorization"), "Bearer launcher-token-1");
  auto reread = load_account(*state_);
  ASSERT_TRUE(reread);
  EXPECT_EQ(reread->stored, *now);
  {
    auto locked = state_->lock();
    EXPECT_TRUE(locked->last_refresh.contains(admin_refresh_key()));
    EXPECT_FALSE(locked->notice);
  }
  EXPECT_GE(notified_, 3);  // published, discovery, confirmed
}

TEST_F(StateTest, RestoreWithUnchangedLabelAndFlagSavesNothing) {
  Stored saved = record();
  saved.admin = false;
  ASSERT_TRUE(save_account(*state_, saved));
  const auto written = std::filesystem::last_write_time(account_json());
  const std::string text = file_text();
  host_.answer("GET", "/v1/session",
               Reply::json(200, session_json("subject-1", "launcher", "", R"("email":"ada@example.com")")));
  fail_writes_ = true;  // any save would now be logged as failed
  run(restore_session(state_));
  EXPECT_EQ(stored(), saved);
  EXPECT_EQ(file_text(), text);
  EXPECT_EQ(std::filesystem::last_write_time(account_json()), written);
  EXPECT_EQ(log_lines().find("saving the account"), std::string::npos);
  auto locked = state_->lock();
  EXPECT_TRUE(locked->last_refresh.contains(admin_refresh_key()));
}

TEST_F(StateTest, RestoreSignsOutWithANoticeWhenTheSessionEnded) {
  ASSERT_TRUE(save_account(*state_, record()));
  // It takes both the 401 status and the code invalid_session to end a saved sign-in; the next
  // test shows that either one alone does not.
  host_.answer("GET", "/v1/session", Reply::failure(401, "invalid_session"));
  run(restore_session(state_));
  EXPECT_FALSE(stored());
  EXPECT_FALSE(file_exists());
  EXPECT_EQ(account_snapshot(*state_).notice, std::string(signed_out_notice));
  // A forced sign-out does not revoke the refused session.
  EXPECT_TRUE(requests_to("DELETE", "/v1/session").empty());
}

TEST_F(StateTest, RestoreKeepsTheSignInOnOtherFailures) {
  const Stored saved = record();
  // Each reply misses one part of a clear refusal: a 401 with another code, the right code under a
  // 500, a bare 503, and a 200 whose subject is a number and so is no usable session. Signing out
  // on any of them would cost the user the account over a passing fault of the host.
  for (Reply reply : {Reply::failure(401, "expired"), Reply::failure(500, "invalid_session"), Reply::empty(503),
                      Reply::json(200, "{\"subject\":1}")}) {
    ASSERT_TRUE(save_account(*state_, saved));
    // Taken after this round's save, so that any difference in the text must come from the
    // restore.
    const std::string text = file_text();
    host_.answer("GET", "/v1/session", reply);
    run(restore_session(state_));
    EXPECT_EQ(stored(), saved) << reply.status << " " << reply.body;
    EXPECT_EQ(file_text(), text);
    EXPECT_FALSE(account_snapshot(*state_).notice);
  }
}

TEST_F(StateTest, RestoreOfflineKeepsTheFileUntouched) {
  Stored saved = record();
  // The flag is set to true so that a restore which resets it when the host cannot be reached
  // would be noticed.
  saved.admin = true;
  ASSERT_TRUE(save_account(*state_, saved));
  const std::string text = file_text();
  host_.stop();
  run(restore_session(state_));
  EXPECT_EQ(stored(), saved);
  EXPECT_EQ(file_text(), text);
  // Signed in is shown although discovery could not be loaded either; the saved record is enough
  // for it.
  EXPECT_EQ(account_snapshot(*state_).account, (AccountStatus{Kind::SignedIn, "ada@example.com"}));
  EXPECT_FALSE(account_snapshot(*state_).notice);
}

TEST_F(StateTest, RestoreSignsOutQuietlyForAnotherSubjectOrGame) {
  // Both answers are valid sessions with status 200, but one names another subject and the other
  // another game. The saved token is then not the launcher session of the saved user, so the
  // sign-in is dropped, without the notice that a refused session gets.
  for (const std::string& answer : {session_json("subject-2", "launcher", ""), session_json("subject-1", "tidewake", "")}) {
    ASSERT_TRUE(save_account(*state_, record()));
    host_.answer("GET", "/v1/session", Reply::json(200, answer));
    run(restore_session(state_));
    EXPECT_FALSE(stored()) << answer;
    EXPECT_FALSE(file_exists()) << answer;
    EXPECT_FALSE(account_snapshot(*state_).notice) << answer;
  }
}

TEST_F(StateTest, RestoreIgnoresAFileOfAnotherIssuerOrKey) {
  Stored foreign = record();
  // A record counts only for the issuer it was made with. It is ignored rather than deleted, and
  // its token is not sent to this host, as the missing session request shows.
  foreign.issuer = "https://accounts.elsewhere.example";
  ASSERT_TRUE(save_account(*state_, foreign));
  const std::string foreign_text = file_text();
  run(restore_session(state_));
  EXPECT_FALSE(stored());
  EXPECT_EQ(file_text(), foreign_text);
  EXPECT_TRUE(requests_to("GET", "/v1/session").empty());

  // Sealed under another user's key: none, and the file stays as it was.
  AccountOptions other;
  other.protection = fixed_key_token_protection(std::string(32, 'o'));
  // This state shares the data folder with state_, so what it saves is the file that state_ then
  // reads; only the key differs.
  auto elsewhere = make_state(std::move(other));
  ASSERT_TRUE(save_account(*elsewhere, record()));
  const std::string sealed_text = file_text();
  EXPECT_FALSE(load_account(*state_));
  // A file that cannot be opened must not be taken for a broken one and deleted, since the right
  // key still opens it.
  run(restore_session(state_));
  EXPECT_FALSE(stored());
  EXPECT_EQ(file_text(), sealed_text);
}

TEST_F(StateTest, RestoreSavesPlainTokensProtectedOnce) {
  // The file is written by hand because save_account would seal the tokens, and the test needs
  // them in the clear.
  write_file("{\"issuer\":\"" + state_->issuer +
             R"(","subject":"subject-1","label":"ada@example.com","token":"plain-token-1",)"
             R"("games":{"tidewake":"plain-game-token"}})");
  secrets_.insert(secrets_.end(), {"plain-token-1", "plain-game-token"});
  host_.stop();  // offline: nothing else would save
  run(restore_session(state_));
  ASSERT_TRUE(stored());
  EXPECT_EQ(stored()->token, "plain-token-1");
  const std::string text = file_text();
  EXPECT_EQ(text.find("plain-token-1"), std::string::npos) << text;
  EXPECT_EQ(text.find("plain-game-token"), std::string::npos) << text;
  auto reread = load_account(*state_);
  ASSERT_TRUE(reread);
  // With the mark gone, a later restore has no reason to save the file again on this account.
  EXPECT_FALSE(reread->plain_tokens);
  EXPECT_EQ(reread->stored, *stored());
}

TEST_F(StateTest, AFailedSaveAtRestoreIsLoggedAndKeptInMemory) {
  ASSERT_TRUE(save_account(*state_, record()));
  const std::string text = file_text();
  // The label "b@x" differs from the saved one, which is what makes the restore try to save.
  host_.answer("GET", "/v1/session", Reply::json(200, session_json("subject-1", "launcher", "", R"("email":"b@x")")));
  fail_writes_ = true;
  run(restore_session(state_));
  ASSERT_TRUE(stored());
  // The new values stay in use for this run even though the file keeps the old ones. A failed
  // write neither undoes the check nor signs the user out.
  EXPECT_EQ(stored()->label, "b@x");
  EXPECT_EQ(stored()->admin, false);
  EXPECT_EQ(file_text(), text);
  EXPECT_NE(log_lines().find("error olvane_launcher::account saving the account: disk full"), std::string::npos)
      << log_lines();
}

// account.json is written after the fields' lock is let go: a redraw reads
// the account while a slow disk holds a save, and the saves reach the file in
// the order they were asked, a later record never overwritten by an earlier.
TEST_F(StateTest, TheFileIsWrittenOutsideTheLockAndInTheOrderOfTheSaves) {
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> writes{0};
  AccountOptions options;
  options.files = test_files();
  options.files.write = [&, system = options.files.write](const std::filesystem::path& path, std::string_view bytes) {
    if (writes++ == 0) {
      entered.set_value();
      released.wait();
    }
    return system(path, bytes);
  };
  state_ = make_state(std::move(options));
  const Stored first = record("launcher-token-1");
  const Stored second = record("launcher-token-2");
  auto token_in_file = [this] {
    auto loaded = read_account_file(file_text(), *protection_);
    return loaded ? loaded->stored.token : std::string("(no record)");
  };

  std::thread slow([&] {
    auto locked = state_->lock();
    locked->stored = first;
    locked.save(first);
  });
  entered.get_future().wait();
  // The first save is inside its write: the fields are free.
  auto snapshot = std::async(std::launch::async, [&] { return account_snapshot(*state_); });
  ASSERT_EQ(snapshot.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the write holds the lock";
  EXPECT_EQ(snapshot.get().account.label, first.label);
  // A later save waits for the earlier write, then follows it.
  std::thread later([&] {
    auto locked = state_->lock();
    locked->stored = second;
    locked.save(second);
  });
  release.set_value();
  slow.join();
  later.join();
  EXPECT_EQ(token_in_file(), "launcher-token-2");

  // A save that reaches the file after a later one was written is dropped.
  std::uint64_t earlier = 0;
  std::uint64_t newer = 0;
  {
    auto locked = state_->lock();
    earlier = locked.save_ticket();
    newer = locked.save_ticket();
  }
  ASSERT_TRUE(state_->write_in_order(newer, first));
  ASSERT_TRUE(state_->write_in_order(earlier, second));
  EXPECT_EQ(token_in_file(), "launcher-token-1");
}

TEST_F(StateTest, TheUserSigningOutDuringTheCheckIsLeftAlone) {
  ASSERT_TRUE(save_account(*state_, record()));
  // The host's answer is held back until the user has signed out.
  std::atomic<bool> asked{false};
  std::atomic<bool> signed_out{false};
  host_.on_request([&](const olvane_fake::RecordedRequest& request) {
    if (request.path == "/v1/session" && request.method == "GET") {
      asked = true;
      // The limit lets the test fail instead of hanging if the sign-out never comes through.
      const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!signed_out && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    }
  });
  host_.answer("GET", "/v1/session", Reply::failure(401, "invalid_session"));
  // run() blocks until the restore is done, and the restore waits for the held answer, so it needs
  // a thread of its own.
  auto restore = std::async(std::launch::async, [&] { run(restore_session(state_)); });
  // The sign-out must not start before the session request has reached the host. Otherwise the
  // restore could find no account at all, and the late answer would go untested.
  EXPECT_TRUE(eventually([&] { return asked.load(); }));
  // The user's sign-out while the answer is on its way (its own request to
  // the host waits behind the held one, so it runs on its own).
  launcher_core::spawn(runtime_.executor(), sign_out(state_));
  // This can come true while the host is still held because sign_out clears the account locally
  // before it waits for any request.
  EXPECT_TRUE(eventually([&] { return !is_signed_in(*state_); }));
  // Lets the 401 through. Taken alone it would sign out with a notice, but the token it speaks of
  // is no longer the stored one, so it has to change nothing.
  signed_out = true;
  restore.get();
  EXPECT_FALSE(stored());
  EXPECT_FALSE(account_snapshot(*state_).notice);
}

// ---- signing out ---------------------------------------------------------------

TEST_F(StateTest, SignOutIsLocalFirstThenEndsTheSessions) {
  olvane_fake::FakeHost game_a;
  olvane_fake::FakeHost game_b;
  Stored saved = record();
  saved.games["ember-road"] = "game-token-1";
  saved.game_api["ember-road"] = {game_a.origin(), "api-token-a"};
  saved.game_api["tidewake"] = {game_b.base_url(), "api-token-b"};
  saved.game_api["salt-lanterns"] = {"not a url", "api-token-c"};
  saved.game_api["tidewake-2"] = {"https://example.com/with/path", "api-token-d"};
  secrets_.insert(secrets_.end(), {"api-token-a", "api-token-b", "api-token-c", "api-token-d"});
  sign_in_locally(saved);
  {
    auto locked = state_->lock();
    locked->last_refresh[admin_refresh_key()] = MonotonicClock::now();
    locked->notice = "kept";
  }
  run(sign_out(state_));
  EXPECT_FALSE(stored());
  EXPECT_FALSE(file_exists());
  EXPECT_EQ(account_snapshot(*state_).notice, "kept");
  {
    auto locked = state_->lock();
    EXPECT_TRUE(locked->last_refresh.empty());
  }
  auto ended = requests_to("DELETE", "/v1/session");
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].header("authorization"), "Bearer launcher-token-1");
  ASSERT_TRUE(game_a.wait_for_requests(1));
  ASSERT_TRUE(game_b.wait_for_requests(1));
  EXPECT_EQ(game_a.requests()[0].path, "/api/auth/sign-out");
  EXPECT_EQ(game_a.requests()[0].header("authorization"), "Bearer api-token-a");
  EXPECT_EQ(game_b.requests()[0].header("authorization"), "Bearer api-token-b");
  // The game session token is never revoked.
  for (auto& request : host_.requests()) EXPECT_NE(request.header("authorization"), "Bearer game-token-1");
}

TEST_F(StateTest, SignOutWhileSignedOutSendsNothing) {
  // Stands for a file with no sign-in behind it in memory. Signing out still deletes it and asks
  // for a redraw, but without a token there is no session to end at the host.
  write_file("left over");
  run(sign_out(state_));
  EXPECT_FALSE(file_exists());
  EXPECT_EQ(notified_, 1);
  EXPECT_EQ(host_.request_count(), 0u);
}

TEST_F(StateTest, SignOutOfflineStillSignsOut) {
  sign_in_locally(record());
  // The request that ends the session cannot succeed now, and its failure must not bring the
  // account back.
  host_.stop();
  run(sign_out(state_));
  EXPECT_FALSE(stored());
  EXPECT_FALSE(file_exists());
}

TEST_F(StateTest, AFailedDeletionLeavesAnEmptyFileThatReadsAsSignedOut) {
  sign_in_locally(record());
  // When the file cannot be deleted it is emptied instead, so the tokens do not stay on disk and
  // the next load finds no account.
  fail_removes_ = true;
  run(sign_out(state_));
  EXPECT_FALSE(stored());
  EXPECT_TRUE(file_exists());
  EXPECT_EQ(file_text(), "");
  EXPECT_FALSE(load_account(*state_));
  EXPECT_NE(log_lines().find("error olvane_launcher::account removing the account: device busy"), std::string::npos)
      << log_lines();
}

TEST_F(StateTest, DropSessionActsOnlyOnTheStoredToken) {
  olvane_fake::FakeHost game;
  Stored saved = record();
  saved.game_api["ember-road"] = {game.origin(), "api-token-a"};
  secrets_.push_back("api-token-a");
  sign_in_locally(saved);

  // A token other than the stored one makes the whole call do nothing: no notice is set and no
  // redraw asked for. This keeps a late answer about an earlier session from ending the present
  // one.
  drop_session(*state_, "launcher-token-other", std::string("notice"));
  EXPECT_EQ(stored(), saved);
  EXPECT_EQ(notified_, 0);

  drop_session(*state_, "launcher-token-1", std::nullopt);
  EXPECT_FALSE(stored());
  EXPECT_FALSE(file_exists());
  EXPECT_FALSE(account_snapshot(*state_).notice);
  EXPECT_EQ(notified_, 1);
  // drop_session is a plain call that returns without a result to wait on, so the game's sign-out
  // request may arrive later. The launcher session itself is taken as ended, hence no DELETE for
  // it.
  ASSERT_TRUE(game.wait_for_requests(1));
  EXPECT_EQ(game.requests()[0].header("authorization"), "Bearer api-token-a");
  EXPECT_TRUE(requests_to("DELETE", "/v1/session").empty());
}

}  // namespace
}  // namespace olvane_launcher::account::testing
