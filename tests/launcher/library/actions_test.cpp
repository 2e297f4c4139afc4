/*
 * Runs library actions from start to end over a real store, installer and host, then checks the
 * installs, jobs, notices, log lines and UI requests they leave behind. JobsFixture publishes
 * release 1.0 of one game and refreshes the library, so a test based on it starts with a release
 * that is known but not installed. Wake callbacks on the two channels stand in for the UI: one
 * answers confirms and records links, the other samples job progress. What the callbacks collect
 * sits behind mutexes, and a test takes the same lock before it reads.
 */
#include <gtest/gtest.h>

#include "tests/launcher/library/library_fixture.h"
#include "tests/support/fault_server.h"
#include "tests/support/support.h"

namespace library_test {

using namespace olvane_launcher;
using launcher_core::CatalogGame;
using launcher_core::InstallProgress;
using launcher_core::InstallState;
using launcher_core::Release;

namespace {

using launcher_core::ReleaseFile;

// Answers every question of the UI request channel with `yes`, and keeps
// what was asked and opened.
struct UiAnswers {
  // Guards asked and opened. The answer itself is atomic, so a test can flip it between two
  // actions without the lock.
  std::mutex mutex;
  std::vector<std::string> asked;   // "title|detail|label"
  std::vector<std::string> opened;  // URLs
  std::atomic<bool> yes{true};
};

// The callback keeps a raw pointer to the receiver, so the fixture must outlive it or clear the
// wake first. The answers are shared and stay alive as long as the callback does.
void answer_ui(LibraryFixture& f, std::shared_ptr<UiAnswers> answers) {
  auto* receiver = &f.requests.receiver;
  receiver->set_wake([receiver, answers] {
    // Drains the channel until it is empty, so one wake is enough for several queued requests.
    while (auto request = receiver->try_receive()) {
      std::lock_guard lock(answers->mutex);
      if (auto* open = std::get_if<UiRequest::OpenUrl>(&request->value)) {
        answers->opened.push_back(open->url);
      } else if (auto* confirm = std::get_if<UiRequest::Confirm>(&request->value)) {
        answers->asked.push_back(confirm->title + "|" + confirm->detail + "|" + confirm->confirm_label);
        // Sent after the question is recorded, so an action that goes on with this answer has its
        // question in the list already.
        confirm->reply.send(answers->yes);
      }
    }
  });
}

// Both releases contain bin/game and data/one.pak with the same bytes; 2.0 adds data/two.pak. An
// update from 1.0 to 2.0 therefore lacks just that one file of 1,000,000 bytes.
struct JobsFixture : LibraryFixture {
  std::string image = test_support::pattern_bytes(2'000'000, 3);
  Release v1;
  Release v2;
  std::shared_ptr<UiAnswers> answers = std::make_shared<UiAnswers>();
  // Busy progress seen on every announcement, in order.
  std::mutex seen_mutex;
  std::vector<InstallProgress> seen;

  JobsFixture() : LibraryFixture(catalog_of("2026-01-01T00:00:00.000Z", {native_game("keep", "Glimmer Keep")})) {
    ReleaseFile game = put_object("bin/game", "#!/bin/sh\nexit 0\n", true);
    ReleaseFile data1 = put_object("data/one.pak", image);
    ReleaseFile data2 = put_object("data/two.pak", test_support::pattern_bytes(1'000'000, 4));
    v1 = release_of("keep", "1.0", "2026-02-01T00:00:00.000Z", {game, data1}, {"bin/game", {}});
    v2 = release_of("keep", "2.0", "2026-03-01T00:00:00.000Z", {game, data1, data2}, {"bin/game", {}});
    put_catalog(catalog_of("2026-01-01T00:00:00.000Z", {native_game("keep", "Glimmer Keep")}));
    // Release 2.0 is built but held back; a test publishes it when it wants an update to appear.
    put_release(v1);
    serve();
    answer_ui(*this, answers);
    // Set after serve(), which replaces the library this callback reads through the fixture. Jobs
    // that are busy but have no progress yet add nothing to the list.
    changed.receiver.set_wake([this] {
      for (auto& row : game_rows(*library)) {
        if (auto* busy = std::get_if<GameStatus::Busy>(&row.status.value); busy && busy->progress) {
          std::lock_guard lock(seen_mutex);
          seen.push_back(*busy->progress);
        }
      }
    });
    // The refresh has to finish here, so that a test can ask for Install at once and find release
    // 1.0.
    run(start_refresh(library).wait());
  }
  // The progress callback uses seen and seen_mutex, which are destroyed before the base class
  // stops the library and the run time. Clearing the wakes first keeps a late announcement from
  // reaching them.
  ~JobsFixture() { changed.receiver.set_wake({}); requests.receiver.set_wake({}); }

  std::optional<std::string> notice() {
    auto state = library->lock_state();
    auto found = state->notices.find("keep");
    if (found == state->notices.end()) return std::nullopt;
    return found->second;
  }
  // A game counts as not installed in two ways: it has no entry, or its entry holds an empty
  // state. Both give nullopt.
  std::optional<std::string> installed_version() {
    auto state = library->lock_state();
    auto found = state->installs.find("keep");
    if (found == state->installs.end() || !found->second) return std::nullopt;
    return found->second->release.version;
  }
  // Empties the list as it reads it, so the next job is judged alone. Otherwise the early stages
  // of an Update would follow the last stage of the Install and look like a step back.
  std::vector<InstallProgress> take_seen() {
    std::lock_guard lock(seen_mutex);
    return std::exchange(seen, {});
  }
};

// Progress may stand still but not go back, in stage or in finished files: counts of 0, 1, 1, 2
// pass, while 2, 1 fails. An empty list fails too, so a job that announced no progress does not
// slip through. The fatal check leaves this helper alone; the calling test goes on.
void expect_in_order(const std::vector<InstallProgress>& seen) {
  ASSERT_FALSE(seen.empty());
  for (std::size_t i = 1; i < seen.size(); ++i) {
    EXPECT_LE(static_cast<int>(seen[i - 1].stage), static_cast<int>(seen[i].stage));
    EXPECT_LE(seen[i - 1].files_done, seen[i].files_done);
  }
}

// The steps build on each other: the update needs the installed 1.0, the repair needs 2.0, and the
// question count at the end relies on no earlier step having asked.
TEST(LibraryJobs, InstallUpdateRepairAndUninstallRunAsJobs) {
  JobsFixture f;
  f.run(run_library_action(f.library, "keep", LibraryAction::Install));
  EXPECT_EQ(f.installed_version(), "1.0");
  EXPECT_EQ(f.notice(), std::nullopt);
  expect_in_order(f.take_seen());
  {
    // The braces give the state lock back before the next action needs the state.
    auto state = f.library->lock_state();
    EXPECT_TRUE(state->jobs.empty());
  }

  // The update appears with the next refresh.
  f.put_release(f.v2);
  f.run(start_refresh(f.library).wait());
  auto rows = game_rows(*f.library);
  auto* installed = std::get_if<GameStatus::Installed>(&rows[0].status.value);
  ASSERT_NE(installed, nullptr);
  ASSERT_TRUE(installed->update);
  EXPECT_EQ(installed->update->first, "2.0");
  // The size is what must still be fetched, not the size of the release: one.pak, 2,000,000 bytes,
  // is already there, so two.pak alone counts.
  EXPECT_EQ(installed->update->second, 1'000'000u);
  f.run(run_library_action(f.library, "keep", LibraryAction::Update));
  EXPECT_EQ(f.installed_version(), "2.0");
  expect_in_order(f.take_seen());
  {
    std::lock_guard lock(f.answers->mutex);
    EXPECT_TRUE(f.answers->asked.empty());  // the running check succeeded: nothing asked
  }

  // Repair restores a damaged file.
  InstallState state = *f.library->lock_state()->installs.at("keep");
  const auto damaged = f.installer->version_dir(state) / "data" / "one.pak";
  write_file(damaged, "broken");
  f.run(run_library_action(f.library, "keep", LibraryAction::Repair));
  EXPECT_EQ(f.notice(), std::nullopt);
  // Read again instead of reusing the earlier copy, so the check follows the install to whichever
  // folder the repair leaves it in.
  InstallState repaired = *f.library->lock_state()->installs.at("keep");
  // Compared as a plain bool, which keeps two megabytes of bytes out of a failure message.
  EXPECT_TRUE(read_file(f.installer->version_dir(repaired) / "data" / "one.pak") == f.image);

  // Uninstall asks first; no keeps the game.
  f.answers->yes = false;
  f.run(run_library_action(f.library, "keep", LibraryAction::Uninstall));
  EXPECT_EQ(f.installed_version(), "2.0");
  {
    std::lock_guard lock(f.answers->mutex);
    ASSERT_EQ(f.answers->asked.size(), 1u);
    EXPECT_EQ(f.answers->asked[0],
              "Uninstall Glimmer Keep?|Its files are removed from this computer. You can install it again at any "
              "time.|Uninstall");
  }
  f.answers->yes = true;
  f.run(run_library_action(f.library, "keep", LibraryAction::Uninstall));
  EXPECT_EQ(f.installed_version(), std::nullopt);
  // The game's whole folder must be gone, not just the folder of the installed version.
  EXPECT_FALSE(std::filesystem::exists(f.data.path() / "Games" / "keep"));
}

TEST(LibraryJobs, ASecondActionWhileAJobRunsAndCancel) {
  // A host that sends half of a file and then holds the connection: the job
  // stays in its download until it is cancelled.
  const std::string bytes = test_support::pattern_bytes(400'000, 9);
  const std::string sha = test_support::sha256_of(bytes);
  // Declared after the bytes its route refers to and before the fixture, so the fixture and its
  // job end first, then the server, then the bytes.
  test_support::FaultServer server;
  server.route("/objects/" + sha.substr(0, 2) + "/" + sha,
               [&bytes](const test_support::FaultServer::Request&, test_support::FaultServer::Connection& connection) {
                 // The header promises 400,000 bytes and 200,000 follow, so the client keeps
                 // waiting for the rest.
                 connection.write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(bytes.size()) + "\r\n\r\n");
                 connection.write(std::string_view(bytes).substr(0, bytes.size() / 2));
                 connection.hold();
               });
  LibraryFixture f(catalog_of("2026-01-01T00:00:00.000Z", {native_game("keep", "Glimmer Keep")}));
  auto made = launcher_core::Store::create(server.url("/"), {olvane_signer::trusted_key(f.key)}, "olvane-test",
                                           f.runtime.blocking_pool());
  ASSERT_TRUE(made);
  // The store is swapped before build(), because build() makes the installer and the library from
  // it.
  f.store = *made;
  f.build(catalog_of("2026-01-01T00:00:00.000Z", {native_game("keep", "Glimmer Keep")}));
  {
    auto state = f.library->lock_state();
    // Entered by hand, since this server has a route for the object but none for a catalog or a
    // release document to refresh from.
    state->releases["keep"] = release_of("keep", "1.0", "2026-02-01T00:00:00.000Z",
                                         {ReleaseFile{"bin/game", sha, bytes.size(), true}}, {"bin/game", {}});
  }
  LogCapture log;
  std::atomic<bool> ended{false};
  // Spawned rather than passed to run(), which would block until the held download ends.
  boost::asio::co_spawn(f.runtime.executor(), run_library_action(f.library, "keep", LibraryAction::Install),
                        [&ended](std::exception_ptr) { ended = true; });
  // Waits for received bytes, not just for the job's entry, so that the cancel below hits a
  // download in progress.
  ASSERT_TRUE(eventually([&] {
    auto state = f.library->lock_state();
    auto job = state->jobs.find("keep");
    return job != state->jobs.end() && job->second.progress && job->second.progress->bytes_done > 0;
  }));
  // A second Install while the job runs enters no job and sets no notice.
  f.run(run_library_action(f.library, "keep", LibraryAction::Install));
  {
    auto state = f.library->lock_state();
    EXPECT_EQ(state->jobs.size(), 1u);
    EXPECT_FALSE(state->notices.contains("keep"));
  }
  EXPECT_FALSE(ended);

  f.run(run_library_action(f.library, "keep", LibraryAction::Cancel));
  // Cancel returning does not show that the Install coroutine has ended, so this waits for its
  // completion handler.
  ASSERT_TRUE(eventually([&] { return ended.load(); }));
  auto state = f.library->lock_state();
  EXPECT_FALSE(state->jobs.contains("keep"));
  EXPECT_FALSE(state->notices.contains("keep"));  // "Cancelled" is never shown
  EXPECT_FALSE(state->installs.at("keep").has_value());
  EXPECT_TRUE(log.matching("keep Install").empty());
  // One request in total: the second Install started no download of its own, and the cancelled one
  // was not tried again.
  EXPECT_EQ(server.count("/objects/" + sha.substr(0, 2) + "/" + sha), 1u);
  // Released by hand, because the actions below need the state and this lock would otherwise last
  // to the end of the test.
  state.unlock();

  // Cancel with no job changes nothing and announces nothing.
  f.drain_changes();
  f.run(run_library_action(f.library, "keep", LibraryAction::Cancel));
  EXPECT_EQ(f.drain_changes(), 0);
}

TEST(LibraryJobs, UninstallOfARunningGameSaysCloseItFirstAndAsksNothing) {
  JobsFixture f;
  f.run(run_library_action(f.library, "keep", LibraryAction::Install));
  InstallState state = *f.library->lock_state()->installs.at("keep");
  const auto folder = f.installer->version_dir(state);
  // The helper is neither a file of the release nor its launch program, so the game counts as
  // running because of a process started from its folder, not because of bin/game.
  std::filesystem::copy_file(FAKE_GAME_PATH, folder / "bin" / "helper");
  const auto go = f.data.path() / "go";
  // The helper writes its record to the first path, then polls until the second one exists, which
  // keeps it running through both actions.
  auto started = platform::start_detached((folder / "bin" / "helper").string(), {(f.data.path() / "rec").string(), go.string()},
                                          folder.string());
  ASSERT_TRUE(started.ok);

  f.run(run_library_action(f.library, "keep", LibraryAction::Uninstall));
  EXPECT_EQ(f.notice(), "Close Glimmer Keep first.");
  EXPECT_EQ(f.installed_version(), "1.0");
  {
    std::lock_guard lock(f.answers->mutex);
    EXPECT_TRUE(f.answers->asked.empty());
  }
  // Install of a running installed game is refused the same way.
  f.run(run_library_action(f.library, "keep", LibraryAction::Repair));
  EXPECT_EQ(f.notice(), "Close Glimmer Keep first.");

  // Creating the file lets the helper leave its loop. Waiting for it comes second, since it would
  // not end before that, and keeps the process from outliving the data folder.
  write_file(go, "");
  f.run(wait_for_process_end(started.process));
}

TEST(LibraryJobs, AFailedJobKeepsItsSentenceAsTheNotice) {
  JobsFixture f;
  // The host loses a file: the install fails with the store's sentence.
  std::filesystem::remove(f.host_root.path() / "objects" / f.v1.files[1].sha256.substr(0, 2) / f.v1.files[1].sha256);
  LogCapture log;
  f.run(run_library_action(f.library, "keep", LibraryAction::Install));
  ASSERT_TRUE(f.notice());
  auto lines = log.matching("keep Install: ");
  ASSERT_EQ(lines.size(), 1u);
  // The log line and the notice carry the same sentence; the log puts the game and the action in
  // front.
  EXPECT_EQ(lines[0], "olvane_launcher::library|error|keep Install: " + *f.notice());
  EXPECT_EQ(f.installed_version(), std::nullopt);
}

TEST(LibraryActions, GuardsAndLinks) {
  CatalogGame locked = native_game("locked", "Locked");
  // The waitlist holds two URLs, and the second is the page the Waitlist action opens. The Offer
  // action opens the link after it.
  locked.access = launcher_core::Access{launcher_core::Who::Admins, std::nullopt, "Soon",
                                        launcher_core::Waitlist{"https://api.example/w", "https://example.com/wait"},
                                        launcher_core::Link{"Invite", "https://example.com/invite?x=1"}};
  locked.website = "  https://EXAMPLE.com/site\t";
  CatalogGame sneaky = web_game("sneaky", "javascript:alert(1)");
  sneaky.website = "file:///etc/passwd";
  LibraryFixture f(catalog_of("2026-01-01T00:00:00.000Z", {locked, sneaky, web_game("webby", "https://play.example/x")}));
  auto answers = std::make_shared<UiAnswers>();
  answer_ui(f, answers);
  {
    auto state = f.library->lock_state();
    state->releases["locked"] = release_of("locked", "1.0", "2026-02-01T00:00:00.000Z", {ReleaseFile{"g", std::string(64, 'a'), 1, true}});
  }

  // Signed out: nothing at all, links included.
  f.account->signed_in = false;
  f.run(run_library_action(f.library, "locked", LibraryAction::Website));
  f.run(run_library_action(f.library, "webby", LibraryAction::Play));
  // Locked: Install does nothing, the links still open.
  f.account->signed_in = true;
  f.run(run_library_action(f.library, "locked", LibraryAction::Install));
  {
    auto state = f.library->lock_state();
    EXPECT_TRUE(state->jobs.empty());
  }
  f.run(run_library_action(f.library, "locked", LibraryAction::Website));
  f.run(run_library_action(f.library, "locked", LibraryAction::Offer));
  f.run(run_library_action(f.library, "locked", LibraryAction::Waitlist));
  f.run(run_library_action(f.library, "webby", LibraryAction::Play));
  // Links that are not https URLs are dropped without a word.
  f.run(run_library_action(f.library, "sneaky", LibraryAction::Play));
  f.run(run_library_action(f.library, "sneaky", LibraryAction::Website));
  f.run(run_library_action(f.library, "nobody", LibraryAction::Website));
  std::lock_guard lock(answers->mutex);
  // Compares order and number as well: four links in the order of the calls, with nothing from the
  // signed-out calls, the sneaky game or the unknown id.
  EXPECT_EQ(answers->opened, (std::vector<std::string>{"https://example.com/site", "https://example.com/invite?x=1",
                                                       "https://example.com/wait", "https://play.example/x"}));
  EXPECT_EQ(f.library->processes->runs_started(), 0u);  // a web game's Play does no running check
}

TEST(LibraryActions, AClosedRequestChannelAnswersNo) {
  LibraryFixture f;
  // No wake is set in this test, so the question stays in the channel unanswered.
  ConfirmSent sent = ask_ui_confirm(f.requests.sender, "t", "d", "Uninstall");
  EXPECT_TRUE(sent.sent);
  {
    // Moving the receiver into this block destroys it at the brace, with the waiting question
    // inside. The waiter must then get a no instead of hanging.
    auto dropped = std::move(f.requests.receiver);  // the UI goes away
  }
  EXPECT_FALSE(f.run(wait_for_confirm_answer(std::move(sent))));
  // Here the channel is closed before the question is sent, so sending itself reports failure, and
  // waiting on it still ends with a no.
  ConfirmSent late = ask_ui_confirm(f.requests.sender, "t", "d", "Uninstall");
  EXPECT_FALSE(late.sent);
  EXPECT_FALSE(f.run(wait_for_confirm_answer(std::move(late))));
}

}  // namespace
}  // namespace library_test
