// kill -9 of a process that runs an install or an update, at twenty places
// spread over its progress (the child stops inside the first report at or
// past the place it is told and is killed there). Every time: the game
// installed before still starts, state.json reads whole, and an install run
// afterwards completes with the right files. Contents whose download was under
// way resume from their partial files: only the missing bytes are fetched.
// Contents already moved into the abandoned staging folder are fetched again
// in full, because the next install's tidy removes that folder before
// fetching.
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "core/installer/installer.h"
#include "tests/support/nginx_host.h"
#include "tests/support/release_host.h"
#include "tests/support/support.h"

namespace launcher_core {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::ReleaseFolder;

constexpr int kill_points = 20;

std::string launcher_script(const std::string& version, unsigned seed) {
  // A real program: the test runs the installed launch file.
  return "#!/bin/sh\necho moss-" + version + "\nexit 0\n# " + test_support::pattern_bytes(300'000, seed);
}

class CrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("no_proxy", "*", 1);
    client = *http::Client::create({.user_agent = "OlvaneTest/1", .only_trusted_ca_file = {}});
    store = *Store::create(host.url(), {}, client, runtime.blocking_pool(),
                           {.timeout = 10s, .max_bytes = 1 << 20, .download_stall = 10s});
    const std::string pak1 = test_support::pattern_bytes(4'000'000, 11);
    const std::string pak2 = test_support::pattern_bytes(4'000'000, 12);
    const std::string shared = test_support::pattern_bytes(3'000'000, 13);
    v1 = test_support::make_release(
        "moss", "1.0.0", "2026-01-01T00:00:00Z",
        {folder.add_file("bin/moss", launcher_script("1.0.0", 1), true), folder.add_file("data/a.pak", pak1),
         folder.add_file("data/b.pak", pak1), folder.add_file("data/c.pak", shared),
         folder.add_file("readme.txt", "read me")});
    // Small files too, so that kills also fall between many finished files.
    for (int i = 0; i < 30; ++i) {
      v1.files.push_back(folder.add_file("levels/" + std::to_string(i), test_support::pattern_bytes(20'000, 100 + i)));
    }
    v2 = test_support::make_release(
        "moss", "1.1.0", "2026-02-01T00:00:00Z",
        {folder.add_file("bin/moss", launcher_script("1.1.0", 2), true), folder.add_file("data/a.pak", pak2),
         folder.add_file("data/b.pak", pak2), folder.add_file("data/c.pak", shared),
         folder.add_file("data/d.pak", test_support::pattern_bytes(1'000'000, 14)),
         folder.add_file("readme.txt", "read me")});
    for (int i = 0; i < 30; ++i) {
      v2.files.push_back(folder.add_file("levels/" + std::to_string(i), test_support::pattern_bytes(20'000, 200 + i)));
    }
  }

  struct ChildRun {
    bool stopped = false;
    std::string output;
  };

  // Runs the child until it stops at the place `stop_at` (then kills it with
  // SIGKILL) or ends by itself.
  ChildRun run_child(const fs::path& games, const Release& release, long stop_at) {
    const fs::path release_file = dir / ("release-" + release.version + ".json");
    if (!fs::exists(release_file)) test_support::write_file(release_file, write_release(release));
    const fs::path out = dir / ("child-" + std::to_string(++runs) + ".txt");
    test_support::ChildProcess child({INSTALL_CHILD, host.url(), release_file.string(), games.string(),
                                      std::to_string(stop_at)},
                                     out);
    ChildRun run;
    const auto give_up = std::chrono::steady_clock::now() + 300s;  // only ends a hung child
    while (std::chrono::steady_clock::now() < give_up) {
      run.output = fs::exists(out) ? test_support::read_file(out) : "";
      if (run.output.find("stopped\n") != std::string::npos) {
        ::kill(child.pid(), SIGKILL);
        while (child.running()) std::this_thread::sleep_for(1ms);
        run.stopped = true;
        return run;
      }
      if (!child.running()) {
        run.output = test_support::read_file(out);
        return run;
      }
      std::this_thread::sleep_for(5ms);
    }
    ADD_FAILURE() << "the child neither stopped nor ended: " << run.output;
    return run;
  }

  // Twenty places from the first report (0) to the start of finishing (1000).
  static std::vector<long> points() {
    std::vector<long> at;
    for (int i = 0; i < kill_points; ++i) at.push_back((i * 1000L) / (kill_points - 1));
    return at;
  }

  std::unique_ptr<Installer> installer_at(const fs::path& games) {
    return std::make_unique<Installer>(games, store, [](const fs::path&) { return std::nullopt; });
  }
  template <class T>
  T run(Task<T> task) {
    return block_on(runtime.executor(), std::move(task));
  }

  // Every file of the state's release is in its version folder with its
  // content, and its launch file runs.
  void expect_installed(Installer& installer, const InstallState& state) {
    const fs::path version = installer.version_dir(state);
    for (const auto& file : state.release.files)
      EXPECT_EQ(test_support::sha256_of(test_support::read_file(version / file.path)), file.sha256) << file.path;
    auto launch = installer.installed_file_path(state);
    ASSERT_TRUE(launch);
    const fs::path said = dir / "launch.txt";
    fs::remove(said);
    EXPECT_EQ(test_support::run_command({launch->string()}, said), 0);
    EXPECT_EQ(test_support::read_file(said), "moss-" + state.release.version + "\n");
  }

  // What a killed run left: partial files by content, and the contents found
  // whole in staging folders.
  struct Leftovers {
    std::map<std::string, std::uint64_t> parts;
    std::set<std::string> staged;
  };
  Leftovers leftovers_in(const fs::path& game) {
    Leftovers left;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(game / "downloads", ignored)) {
      const std::string name = entry.path().filename().string();
      if (name.size() == 69 && name.ends_with(".part")) left.parts[name.substr(0, 64)] = entry.file_size();
    }
    for (const auto& entry : fs::directory_iterator(game, ignored)) {
      if (!entry.path().filename().string().starts_with("staging-")) continue;
      for (const auto& file : fs::recursive_directory_iterator(entry.path()))
        if (file.is_regular_file()) left.staged.insert(test_support::sha256_of(test_support::read_file(file.path())));
    }
    return left;
  }

  // What the kills left to the reruns, so that the test shows it covered
  // both kinds of leftover.
  int resumed = 0;    // reruns that resumed a partial file
  int refetched = 0;  // reruns that fetched again a content whole in staging

  // After a killed run: the state is the one before (none, or `before`),
  // state.json reads whole, and a rerun installs `release` fetching exactly
  // what the leftovers imply.
  void check_after_kill(const fs::path& games, const Release& release, const std::optional<InstallState>& before,
                        long point) {
    SCOPED_TRACE("killed at place " + std::to_string(point));
    auto installer = installer_at(games);
    const fs::path game = games / "moss";
    if (fs::exists(game / "state.json")) {
      auto read = parse_install_state(test_support::read_file(game / "state.json"));
      EXPECT_TRUE(read) << read.error();
    }
    auto state = run(installer->read_state("moss"));
    EXPECT_EQ(state, before);
    if (state) expect_installed(*installer, *state);

    const Leftovers left = leftovers_in(game);
    std::set<std::string> installed;
    if (before)
      for (const auto& file : before->release.files) installed.insert(file.sha256);
    std::map<std::string, std::uint64_t> size_of;
    for (const auto& file : release.files) size_of[file.sha256] = file.size;

    const std::size_t logged = host.access_log().size();
    auto rerun = run(installer->install(release, [](InstallProgress) {}, CancelToken()));
    ASSERT_TRUE(rerun) << rerun.error();
    expect_installed(*installer, *rerun);
    EXPECT_EQ(run(installer->read_state("moss")), rerun.value());
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(game)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"downloads", "state.json", "versions"}));
    EXPECT_EQ(std::distance(fs::directory_iterator(game / "versions"), fs::directory_iterator()), 1);

    // What the rerun must fetch: every content the installed release lacks,
    // except partial files that are already whole.
    std::map<std::string, std::uint64_t> expected_from;  // content -> first byte asked for
    for (const auto& [sha, size] : size_of) {
      if (installed.count(sha)) continue;
      const auto part = left.parts.find(sha);
      const std::uint64_t have = part == left.parts.end() ? 0 : part->second;
      if (have < size) expected_from[sha] = have;
    }
    std::vector<test_support::AccessRecord> fetched;
    // nginx logs a request once its answer is sent, a little after the
    // client has it.
    const auto give_up = std::chrono::steady_clock::now() + 30s;
    do {
      auto log = host.access_log();
      fetched.assign(log.begin() + static_cast<std::ptrdiff_t>(logged), log.end());
      if (fetched.size() >= expected_from.size()) break;
      std::this_thread::sleep_for(5ms);
    } while (std::chrono::steady_clock::now() < give_up);
    ASSERT_EQ(fetched.size(), expected_from.size());
    bool resumed_here = false, refetched_here = false;
    for (const auto& record : fetched) {
      const std::string sha = record.uri.substr(record.uri.rfind('/') + 1);
      ASSERT_TRUE(expected_from.count(sha)) << record.uri << " was fetched again";
      const std::uint64_t from = expected_from[sha];
      EXPECT_EQ(record.range, from == 0 ? "-" : "bytes=" + std::to_string(from) + "-") << record.uri;
      EXPECT_EQ(record.body_bytes, size_of[sha] - from) << record.uri;
      // A content that was whole in the abandoned staging folder and has no
      // partial file is fetched again from its first byte.
      if (left.staged.count(sha) && !left.parts.count(sha)) {
        EXPECT_EQ(from, 0u) << record.uri;
        refetched_here = true;
      }
      resumed_here |= from > 0;
    }
    resumed += resumed_here;
    refetched += refetched_here;
  }

  Runtime runtime{2, 4};
  test_support::TempDir dir{"olvane-crash"};
  ReleaseFolder folder{dir / "site"};
  test_support::NginxHost host{dir / "site"};
  std::shared_ptr<http::Client> client;
  std::shared_ptr<Store> store;
  Release v1, v2;
  int runs = 0;
};

// Every place is passed by every install, so every run stops where it is told.
TEST_F(CrashTest, KilledFirstInstallLeavesNothingInstalledAndResumes) {
  for (long point : points()) {
    const fs::path games = dir / ("games-" + std::to_string(point));
    const ChildRun killed = run_child(games, v1, point);
    ASSERT_TRUE(killed.stopped) << "place " << point << ": " << killed.output;
    check_after_kill(games, v1, std::nullopt, point);
    fs::remove_all(games);
  }
  EXPECT_GT(resumed, 0);
  EXPECT_GT(refetched, 0);
}

TEST_F(CrashTest, KilledUpdateKeepsThePreviousInstallAndResumes) {
  const fs::path pristine = dir / "pristine";
  auto installed = run(installer_at(pristine)->install(v1, [](InstallProgress) {}, CancelToken()));
  ASSERT_TRUE(installed) << installed.error();
  for (long point : points()) {
    const fs::path games = dir / ("games-" + std::to_string(point));
    fs::copy(pristine, games, fs::copy_options::recursive);
    const ChildRun killed = run_child(games, v2, point);
    ASSERT_TRUE(killed.stopped) << "place " << point << ": " << killed.output;
    check_after_kill(games, v2, *installed, point);
    fs::remove_all(games);
  }
  EXPECT_GT(resumed, 0);
  EXPECT_GT(refetched, 0);
}

// Whether the process has stopped (a stop signal takes effect a little after
// it is sent).
bool stopped_now(pid_t pid) {
  const std::string stat = test_support::read_file("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && (stat[close + 2] == 'T' || stat[close + 2] == 't');
}

// kill -9 of a process that writes state.json again and again, twenty
// times: every other kill as soon as a write is announced (between two
// writes), the others inside a write (the child is stopped once a write's
// temporary file appears, and killed if that file is still there, so before
// its rename). The file always reads whole, as the state last written or the
// one being written; the temporary file of every write killed inside is left
// beside it, and nothing else.
TEST(StateFileCrash, AKilledWriteLeavesTheOldOrTheNewState) {
  test_support::TempDir dir{"olvane-state-crash"};
  const fs::path folder = dir / "moss";
  const fs::path state_file = folder / "state.json";
  fs::create_directories(folder);
  auto last_wrote = [](const std::string& output) {
    unsigned long last = 0;
    for (std::size_t at = 0, end; (end = output.find('\n', at)) != std::string::npos; at = end + 1) {
      const std::string line = output.substr(at, end - at);
      if (line.starts_with("wrote ")) last = std::max(last, std::stoul(line.substr(6)));
    }
    return last;
  };
  auto temporary_files = [&folder] {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
      if (entry.path().filename() != "state.json") names.insert(entry.path().filename().string());
    return names;
  };
  std::size_t killed_inside = 0;
  for (int kill = 0; kill < kill_points; ++kill) {
    SCOPED_TRACE("kill " + std::to_string(kill));
    const bool inside_write = kill % 2 == 1;
    const std::set<std::string> left_before = temporary_files();
    const fs::path out = dir / ("child-" + std::to_string(kill) + ".txt");
    test_support::ChildProcess child({STATE_CHILD, state_file.string()}, out);
    const unsigned long wait_for = 1 + static_cast<unsigned long>(kill);
    bool marked = false;
    const auto give_up = std::chrono::steady_clock::now() + 120s;  // only ends a hung child
    while (!marked && child.running() && std::chrono::steady_clock::now() < give_up) {
      if (last_wrote(fs::exists(out) ? test_support::read_file(out) : "") < wait_for) continue;
      if (!inside_write) {
        marked = true;
        continue;
      }
      if (temporary_files().size() == left_before.size()) continue;
      // Stopped, the child cannot finish the write: if its temporary file is
      // still there, the kill lands inside the write; if the rename came
      // first, let it go on to the next write.
      ::kill(child.pid(), SIGSTOP);
      while (!stopped_now(child.pid())) std::this_thread::sleep_for(1ms);
      marked = temporary_files().size() > left_before.size();
      if (!marked) ::kill(child.pid(), SIGCONT);
    }
    ASSERT_TRUE(marked) << test_support::read_file(out);
    ::kill(child.pid(), SIGKILL);
    while (child.running()) std::this_thread::sleep_for(1ms);
    killed_inside += inside_write;
    const unsigned long last = last_wrote(test_support::read_file(out));
    auto state = parse_install_state(test_support::read_file(state_file));
    ASSERT_TRUE(state) << state.error();
    EXPECT_EQ(state->release.files.size(), 2000u);
    const unsigned long n = std::stoul(state->dir.substr(6));
    EXPECT_TRUE(n == last || n == last + 1) << state->dir << " after wrote " << last;
    EXPECT_EQ(temporary_files().size(), left_before.size() + (inside_write ? 1 : 0));
  }
  const std::set<std::string> left = temporary_files();
  for (const std::string& name : left) EXPECT_TRUE(name.starts_with("state.") && name.ends_with(".tmp")) << name;
  EXPECT_EQ(left.size(), killed_inside);
}

}  // namespace
}  // namespace launcher_core
