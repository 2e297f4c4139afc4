/*
 * Starts games through run_library_action and checks what the new process was given and what the
 * library remembers of it. PlayFixture puts a shell script where the installed build's launch
 * target belongs; the script writes a record file beside its bin folder and ends once a go file
 * appears there. A test waits for the record, looks at the arguments, the handoff file or the
 * running state, then writes go and waits for the game to stop. The last two tests call
 * game_arguments and session_handoff_text directly, without a process.
 */
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <stdexcept>

#include <gtest/gtest.h>

#include "launcher/account/token_protection.h"
#include "launcher/library/account_link.h"
#include "tests/launcher/library/library_fixture.h"
#include "tools/fake_accounts/fake_host.h"

namespace library_test {

using namespace olvane_launcher;
using launcher_core::CatalogGame;
using launcher_core::InstallState;
using launcher_core::Release;

namespace {

using launcher_core::ReleaseFile;

// The launch target: records its arguments, working folder and the handoff
// file it was given, then waits for the test's go-ahead.
const char* recorder_script = R"SH(#!/bin/sh
dir="$(dirname "$0")"
out="$dir/../record"
: > "$out.tmp"
printf 'cwd %s\n' "$(pwd)" >> "$out.tmp"
for a in "$@"; do
  printf 'arg %s\n' "$a" >> "$out.tmp"
  case "$a" in
    --olvane-launcher-session=*) cp "${a#--olvane-launcher-session=}" "$dir/../handoff-copy" ;;
  esac
done
mv "$out.tmp" "$out"
while [ ! -e "$dir/../go" ]; do sleep 0.02; done
)SH";

// The base class is built first and leaves an offline library and installer, so the constructor
// body can ask for the version folder and mark the game installed straight away.
struct PlayFixture : LibraryFixture {
  std::filesystem::path folder;
  std::string id;
  InstallState installed;

  // With write_script false the launch target is absent, for a test of a failed start or one that
  // writes its own script.
  PlayFixture(const std::string& game, std::vector<std::string> args, bool write_script = true)
      : LibraryFixture(catalog_of("2026-01-01T00:00:00.000Z", {native_game(game, "Glimmer Keep")})), id(game) {
    Release release = release_of(id, "1.0", "2026-02-01T00:00:00.000Z",
                                 {ReleaseFile{"bin/start.sh", std::string(64, 'a'), 1, true}},
                                 launcher_core::Launch{"bin/start.sh", std::move(args)});
    installed = install_state_of(release);
    folder = installer->version_dir(installed);
    if (write_script) {
      write_file(folder / "bin" / "start.sh", recorder_script);
      // The script is started as a program of its own, which needs the execute bit.
      chmod((folder / "bin" / "start.sh").c_str(), 0755);
    }
    mark_installed();
  }
  // Puts the install into the library's memory, with no state.json behind it. Call it again after
  // build(), because the new library does not know of it.
  void mark_installed() {
    auto state = library->lock_state();
    state->installs[id] = installed;
  }
  // The lock is held for one look at a time, so eventually() can poll this without keeping the
  // library's own tasks out.
  bool running(const std::string& id) {
    auto state = library->lock_state();
    return is_game_running(*state, id);
  }
};

// An account session over the scripted host, signed in as subject-1 with the
// launcher token (an admin when asked; else the flag is not yet known), and
// the issuer it names.
struct SignedIn {
  std::shared_ptr<account::AccountState> state;
  std::string issuer;
};

SignedIn signed_in_session(PlayFixture& f, const olvane_fake::FakeHost& host, bool admin) {
  auto client = launcher_core::accounts::AccountsClient::create(host.base_url(), "OlvaneLauncher/test");
  if (!client) throw std::runtime_error("no accounts client");
  account::AccountOptions options;
  options.protection = account::fixed_key_token_protection(std::string(32, 'k'));
  // The origin is read before the client is moved into the account state below. The same text goes
  // into the stored session, so both name one issuer.
  const std::string issuer = launcher_core::accounts::accounts_origin(*client);
  auto state = std::make_shared<account::AccountState>(f.runtime.executor(), std::move(*client), f.data.path(),
                                                       [] {}, [](std::string) {}, issuer, std::move(options));
  account::Stored stored;
  stored.issuer = issuer;
  stored.subject = "subject-1";
  stored.label = "ada@example.com";
  stored.token = "launcher-token";
  if (admin) stored.admin = true;
  auto locked = state->lock();
  locked->stored = stored;
  return {state, issuer};
}

TEST(Play, AnAccountsGameGetsItsSessionFileAndExactlyTheCommandLine) {
  PlayFixture f("glimmer-keep", {"--fullscreen", "-x"});
  // The token holds a quote, a line break, a slash and a letter outside ASCII. In the file the
  // first two are escaped and the other two stay as they are.
  f.account->sessions["glimmer-keep"] = GameSessionGrant{"subject-1", "tok\"en\n/é"};
  f.run(run_library_action(f.library, "glimmer-keep", LibraryAction::Play));
  const auto handoff = f.data.path() / "Handoff" / "glimmer-keep.json";
  // The script renames its finished record into place as its last step before waiting, so once the
  // record exists it is complete, and so is the handoff copy made before it.
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(f.folder / "record"); }));
  EXPECT_TRUE(f.running("glimmer-keep"));
  for (auto& row : game_rows(*f.library)) EXPECT_TRUE(row.running);

  auto record = read_record(f.folder / "record");
  // Neither launch argument is a separator, so "++" is put in before the session argument.
  EXPECT_EQ(record.args, (std::vector<std::string>{"--fullscreen", "-x", "++",
                                                   "--olvane-launcher-session=" + handoff.string()}));
  EXPECT_EQ(record.values["cwd"], (f.folder / "bin").string());
  // The copy was made by the game itself, which shows that the file was in place and readable when
  // the process started.
  EXPECT_EQ(read_file(f.folder / "handoff-copy"),
            R"({"issuer":"https://accounts.example","game":"glimmer-keep","subject":"subject-1",)"
            R"("sessionToken":"tok\"en\n/é"})");
  struct stat file_mode {};
  struct stat folder_mode {};
  ASSERT_EQ(stat(handoff.c_str(), &file_mode), 0);
  ASSERT_EQ(stat(handoff.parent_path().c_str(), &folder_mode), 0);
  // The file holds a session token, so just its owner may read it, and just the owner may enter
  // the folder.
  EXPECT_EQ(file_mode.st_mode & 0777, 0600u);
  EXPECT_EQ(folder_mode.st_mode & 0777, 0700u);

  write_file(f.folder / "go", "");
  ASSERT_TRUE(eventually([&] { return !f.running("glimmer-keep"); }));
  // There is no wait here: the handoff file must be gone by the time the game stops counting as
  // running.
  EXPECT_FALSE(std::filesystem::exists(handoff));
}

TEST(Play, AGameWithoutAccountsGetsItsLaunchArgumentsAlone) {
  // The "--" is passed on as it stands, and "a b" must arrive as one argument, not split at the
  // blank.
  PlayFixture f("pebble", {"--", "a b"});
  f.run(run_library_action(f.library, "pebble", LibraryAction::Play));
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(f.folder / "record"); }));
  EXPECT_EQ(read_record(f.folder / "record").args, (std::vector<std::string>{"--", "a b"}));
  EXPECT_FALSE(std::filesystem::exists(f.data.path() / "Handoff" / "pebble.json"));
  EXPECT_EQ(f.account->sessions_asked, 0);
  // A second Play while it runs does nothing.
  std::filesystem::remove(f.folder / "record");
  f.run(run_library_action(f.library, "pebble", LibraryAction::Play));
  write_file(f.folder / "go", "");
  ASSERT_TRUE(eventually([&] { return !f.running("pebble"); }));
  EXPECT_FALSE(std::filesystem::exists(f.folder / "record"));
}

// No script was written, so the start fails with the system's text for a missing file. The notice
// uses the catalog name, not the id "pebble".
TEST(Play, AStartThatFailsLeavesANotice) {
  PlayFixture f("pebble", {}, false);
  f.run(run_library_action(f.library, "pebble", LibraryAction::Play));
  EXPECT_FALSE(f.running("pebble"));
  auto state = f.library->lock_state();
  EXPECT_EQ(state->notices["pebble"], "Glimmer Keep could not start: No such file or directory");
}

// The fake signs out and still returns a grant. Play must then drop the start without a notice,
// since signing out is not a failure of the game.
TEST(Play, SigningOutWhileTheSessionIsFetchedStartsNothing) {
  PlayFixture f("glimmer-keep", {});
  f.account->sessions["glimmer-keep"] = GameSessionGrant{"subject-1", "token"};
  f.account->sign_out_during_session = true;
  f.run(run_library_action(f.library, "glimmer-keep", LibraryAction::Play));
  EXPECT_FALSE(f.running("glimmer-keep"));
  EXPECT_FALSE(std::filesystem::exists(f.data.path() / "Handoff" / "glimmer-keep.json"));
  EXPECT_FALSE(std::filesystem::exists(f.folder / "record"));
  auto state = f.library->lock_state();
  EXPECT_FALSE(state->notices.contains("glimmer-keep"));
}

// The grant names someone-else while subject-1 is signed in. The game still starts, but with its
// own "-v" alone: no session argument and no "++".
TEST(Play, AnotherSubjectOrNoSessionMeansNoHandoff) {
  PlayFixture f("glimmer-keep", {"-v"});
  f.account->sessions["glimmer-keep"] = GameSessionGrant{"someone-else", "token"};
  f.run(run_library_action(f.library, "glimmer-keep", LibraryAction::Play));
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(f.folder / "record"); }));
  EXPECT_EQ(read_record(f.folder / "record").args, (std::vector<std::string>{"-v"}));
  write_file(f.folder / "go", "");
  ASSERT_TRUE(eventually([&] { return !f.running("glimmer-keep"); }));
}

TEST(Play, TheSessionComesFromTheAccountSession) {
  PlayFixture f("tallowreach", {});
  olvane_fake::FakeHost host;
  host.answer("POST", "/v1/launcher/game-sessions",
              olvane_fake::Reply::json(200, R"({"subject":"subject-1","game":"tallowreach","isAnonymous":false,)"
                                            R"("sessionToken":"game-token-new"})"));
  const auto [state, issuer] = signed_in_session(f, host, false);
  // The services must be set before build(), which hands them to the new library; mark_installed()
  // then puts back the install that the old library held. The build folder is the same, so the
  // script is still in place.
  f.services = account_services(state);
  f.build(catalog_of("2026-01-01T00:00:00.000Z", {native_game("tallowreach", "Tallowreach")}));
  f.mark_installed();

  f.run(run_library_action(f.library, "tallowreach", LibraryAction::Play));
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(f.folder / "record"); }));
  const auto handoff = f.data.path() / "Handoff" / "tallowreach.json";
  EXPECT_EQ(read_record(f.folder / "record").args,
            (std::vector<std::string>{"++", "--olvane-launcher-session=" + handoff.string()}));
  EXPECT_EQ(read_file(f.folder / "handoff-copy"), R"({"issuer":")" + issuer +
                                                      R"(","game":"tallowreach","subject":"subject-1",)"
                                                      R"("sessionToken":"game-token-new"})");
  write_file(f.folder / "go", "");
  ASSERT_TRUE(eventually([&] { return !f.running("tallowreach"); }));
  EXPECT_FALSE(std::filesystem::exists(handoff));
}

// The access check of Play and Install starts a refresh when one is due. The
// actions run as tasks, on the threads that run every task: the refresh must
// not start inside the check, where the account lock is held, or that thread
// waits on itself for good.
TEST(Play, PlayAndInstallOfAnAccessGameFinishWhenARefreshIsDue) {
  PlayFixture f("tallowreach", {});
  olvane_fake::FakeHost host;
  host.answer("GET", "/v1/session",
              olvane_fake::Reply::json(200, R"({"subject":"subject-1","game":"launcher","isAnonymous":false,)"
                                            R"("admin":true,"sessionToken":"launcher-token"})"));
  const auto [state, issuer] = signed_in_session(f, host, true);
  CatalogGame game = native_game("tallowreach", "Tallowreach");
  game.access = launcher_core::Access{};  // the rule "admins"
  f.services = account_services(state);
  f.build(catalog_of("2026-01-01T00:00:00.000Z", {game}));
  f.mark_installed();
  {
    // A release to install; nothing serves its files, so the job fails.
    auto library_state = f.library->lock_state();
    library_state->releases["tallowreach"] = release_of("tallowreach", "2.0", "2026-03-01T00:00:00.000Z",
                                                        {ReleaseFile{"bin/start.sh", std::string(64, 'b'), 1, true}},
                                                        launcher_core::Launch{"bin/start.sh", {}});
  }
  // Waits until no refresh is in flight, then forgets when the last ones ran, so the next access
  // check finds one due. The lock is released between looks, which lets a running refresh finish.
  auto refresh_due = [&] {
    ASSERT_TRUE(eventually([&] {
      auto locked = state->lock();
      return locked->in_flight.empty();
    }));
    auto locked = state->lock();
    locked->last_refresh.clear();
  };
  auto finishes = [&](LibraryAction action) {
    // run() drives the action as a task of the run time.
    auto done = std::async(std::launch::async, [&] { f.run(run_library_action(f.library, "tallowreach", action)); });
    // The action runs on another thread so that this one can give up after 60 seconds. Leaving
    // normally would not work then: the destructor of a future from std::async waits for its
    // thread, so the process is ended on the spot.
    if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      // The run time's threads are stuck for good: no clean end is possible.
      std::fprintf(stderr, "the action never finished: the account lock is held for good\n");
      std::fflush(stderr);
      std::_Exit(1);
    }
    // Passes on an exception thrown by the action.
    done.get();
  };

  refresh_due();
  finishes(LibraryAction::Play);
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(f.folder / "record"); }));
  write_file(f.folder / "go", "");
  ASSERT_TRUE(eventually([&] { return !f.running("tallowreach"); }));

  refresh_due();
  finishes(LibraryAction::Install);
  // Both refreshes ran.
  ASSERT_TRUE(eventually([&] {
    // One refresh for Play and one for Install make two. An action may return before its refresh
    // has reached the host, so the count is polled.
    int asked = 0;
    for (const auto& request : host.requests()) asked += request.method == "GET" && request.path == "/v1/session";
    return asked == 2;
  }));
}

TEST(Play, AGameThatLeavesAProcessBehindStaysRunningUntilThatEnds) {
  PlayFixture f("pebble", {}, false);
  // The launch target starts a helper program from the game's folder and
  // ends as soon as the helper runs.
  write_file(f.folder / "bin" / "start.sh",
             "#!/bin/sh\ndir=\"$(dirname \"$0\")\"\n\"$dir/helper\" \"$dir/../helper-record\" \"$dir/../go\" &\n"
             "while [ ! -e \"$dir/../helper-record\" ]; do sleep 0.02; done\n");
  chmod((f.folder / "bin" / "start.sh").c_str(), 0755);
  // copy_file carries the permissions over, so the helper can be run without a chmod.
  std::filesystem::copy_file(FAKE_GAME_PATH, f.folder / "bin" / "helper");
  f.run(run_library_action(f.library, "pebble", LibraryAction::Play));
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(f.folder / "helper-record"); }));
  // The launched script has ended; the scan keeps the game running.
  ASSERT_TRUE(eventually([&] {
    auto state = f.library->lock_state();
    // Both conditions are read under one lock: the launched script is no longer tracked, and the
    // scan has found the helper. Either one alone would not show that the scan took over.
    return !state->launched.contains("pebble") && state->scanned.contains("pebble");
  }));
  EXPECT_TRUE(f.running("pebble"));
  write_file(f.folder / "go", "");
  ASSERT_TRUE(eventually([&] { return !f.running("pebble"); }));
  auto state = f.library->lock_state();
  // Once the helper has ended too, the game's watcher must be gone as well.
  EXPECT_FALSE(state->watchers.contains("pebble"));
}

// "++" goes before the session argument unless the launch arguments already hold "--" or "++" as a
// whole argument. So {"a", "--"} gets the session alone, while "---" and "--x" do not count and
// "++" is added. The blank in the path does not split the argument.
TEST(Play, TheSeparatorRule) {
  const std::filesystem::path file = "/data folder/Handoff/g.json";
  const std::string session = "--olvane-launcher-session=/data folder/Handoff/g.json";
  struct Case {
    std::vector<std::string> launch;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {{}, {"++", session}},
      {{"a", "--"}, {"a", "--", session}},
      {{"++", "b"}, {"++", "b", session}},
      {{"---", "-", "+", "--x"}, {"---", "-", "+", "--x", "++", session}},
  };
  for (const Case& c : cases) EXPECT_EQ(game_arguments(c.launch, file), c.expected);
  // Without a handoff file the launch arguments come back unchanged, with no separator.
  EXPECT_EQ(game_arguments({"a", "b"}, std::nullopt), (std::vector<std::string>{"a", "b"}));
}

TEST(Play, HandoffTextEscaping) {
  EXPECT_EQ(session_handoff_text("https://a.example", "quenmire", "s\\1", "t\x01\t\x7f/ü"),
            "{\"issuer\":\"https://a.example\",\"game\":\"quenmire\",\"subject\":\"s\\\\1\","
            "\"sessionToken\":\"t\\u0001\\t\x7f/ü\"}");
}

}  // namespace
}  // namespace library_test
