// kill -9 of a process that runs an install or an update, at twenty points:
// eighteen places spread over its progress (the child stops inside the first
// report at or past the place it is told and is killed there) and the two
// windows of the commit (the new version moved into place before state.json
// is written, and state.json written before the tidy). Every time: the game
// installed before (or, after the second window, the new one) starts,
// state.json reads whole, and an install run afterwards completes with the
// right files, fetching only what no file on disk held at the kill: partial
// files resume from their end, and contents whole anywhere in the game
// folder (a staging folder, an unrecorded version) are not fetched at all.
// Each test prints its figure: the bytes the reruns fetched that the killed
// runs had already counted.
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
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
// The largest piece a download writes and reports at once.
constexpr std::uint64_t chunk_bytes = 1 << 20;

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
    // The bytes of the last report before the stop.
    std::uint64_t done = 0, total = 0;
  };

  // Runs the child until it stops at `stop_at` (a place, "moved" or
  // "recorded"; then kills it with SIGKILL) or ends by itself.
  ChildRun run_child(const fs::path& games, const Release& release, const std::string& stop_at) {
    const fs::path release_file = dir / ("release-" + release.version + ".json");
    if (!fs::exists(release_file)) test_support::write_file(release_file, write_release(release));
    const fs::path out = dir / ("child-" + std::to_string(++runs) + ".txt");
    test_support::ChildProcess child({INSTALL_CHILD, host.url(), release_file.string(), games.string(), stop_at},
                                     out);
    ChildRun run;
    const auto give_up = std::chrono::steady_clock::now() + 300s;  // only ends a hung child
    while (std::chrono::steady_clock::now() < give_up) {
      run.output = fs::exists(out) ? test_support::read_file(out) : "";
      const auto at = run.output.find("stopped ");
      if (at != std::string::npos && run.output.find('\n', at) != std::string::npos) {
        ::kill(child.pid(), SIGKILL);
        while (child.running()) std::this_thread::sleep_for(1ms);
        run.stopped = true;
        std::istringstream numbers(run.output.substr(at + 8));
        numbers >> run.done >> run.total;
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

  // Eighteen places from the first report (0) to the start of finishing
  // (1000), then the two windows of the commit.
  static std::vector<std::string> points() {
    std::vector<std::string> at;
    for (int i = 0; i < kill_points - 2; ++i) at.push_back(std::to_string((i * 1000L) / (kill_points - 3)));
    at.push_back("moved");
    at.push_back("recorded");
    return at;
  }

  std::unique_ptr<Installer> installer_at(const fs::path& games) {
    return std::make_unique<Installer>(games, store, runtime.blocking_pool(), [](const fs::path&) { return std::nullopt; });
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
  // whole in staging folders and in version folders state.json does not name.
  struct Leftovers {
    std::map<std::string, std::uint64_t> parts;
    std::set<std::string> whole;
  };
  Leftovers leftovers_in(const fs::path& game, const std::optional<InstallState>& state) {
    Leftovers left;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(game / "downloads", ignored)) {
      const std::string name = entry.path().filename().string();
      if (name.size() == 69 && name.ends_with(".part")) left.parts[name.substr(0, 64)] = entry.file_size();
    }
    std::vector<fs::path> folders;
    for (const auto& entry : fs::directory_iterator(game, ignored)) {
      if (entry.path().filename().string().starts_with("staging-")) folders.push_back(entry.path());
    }
    for (const auto& entry : fs::directory_iterator(game / "versions", ignored)) {
      if (!state || entry.path().filename() != state->dir) folders.push_back(entry.path());
    }
    for (const auto& folder : folders) {
      for (const auto& file : fs::recursive_directory_iterator(folder))
        if (file.is_regular_file()) left.whole.insert(test_support::sha256_of(test_support::read_file(file.path())));
    }
    return left;
  }

  // What the kills left to the reruns, so that the test shows it covered
  // every kind of leftover, and the figure.
  int resumed = 0;      // reruns that resumed a partial file
  int reused = 0;       // reruns that fetched nothing of a content whole on disk
  int partial = 0;      // files partial at the kills
  std::uint64_t again = 0;  // bytes the reruns fetched that the killed runs had counted

  // After a killed run: the state is the one before (none, or `before`), or
  // the new one after the commit's second window; state.json reads whole;
  // and a rerun installs `release` fetching exactly what no file on disk had.
  void check_after_kill(const fs::path& games, const Release& release, const std::optional<InstallState>& before,
                        const std::string& point, const ChildRun& killed) {
    SCOPED_TRACE("killed at " + point);
    auto installer = installer_at(games);
    const fs::path game = games / "moss";
    if (fs::exists(game / "state.json")) {
      auto read = parse_install_state(test_support::read_file(game / "state.json"));
      EXPECT_TRUE(read) << read.error();
    }
    auto state = run(installer->read_state("moss"));
    if (point == "recorded") {
      ASSERT_TRUE(state);
      EXPECT_EQ(state->release, release);
    } else {
      EXPECT_EQ(state, before);
    }
    if (state) expect_installed(*installer, *state);

    const Leftovers left = leftovers_in(game, state);
    std::set<std::string> installed;
    if (state)
      for (const auto& file : state->release.files) installed.insert(file.sha256);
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
    // Whatever was kept went into place: nothing of the replaced version, and
    // nothing the installed one holds, is left in downloads.
    EXPECT_TRUE(fs::is_empty(game / "downloads"));

    // What the rerun must fetch: every content the installed release lacks
    // that no file on disk holds whole, from the end of its partial file.
    std::map<std::string, std::uint64_t> expected_from;  // content -> first byte asked for
    bool reused_here = false;
    for (const auto& [sha, size] : size_of) {
      if (installed.count(sha)) continue;
      const auto part = left.parts.find(sha);
      const std::uint64_t have = part == left.parts.end() ? 0 : part->second;
      if (left.whole.count(sha) || have == size) {
        reused_here = true;
        continue;
      }
      if (have > 0) ++partial;
      expected_from[sha] = have;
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
    EXPECT_EQ(fetched.size(), expected_from.size());
    bool resumed_here = false;
    std::uint64_t fetched_bytes = 0;
    for (const auto& record : fetched) fetched_bytes += record.body_bytes;
    // The killed run had counted `done` of the `total` it had to fetch; what
    // the rerun fetches beyond the rest was fetched twice.
    if (killed.total > 0 && killed.done + fetched_bytes > killed.total) again += killed.done + fetched_bytes - killed.total;
    for (const auto& record : fetched) {
      const std::string sha = record.uri.substr(record.uri.rfind('/') + 1);
      EXPECT_TRUE(expected_from.count(sha)) << record.uri << " was fetched again";
      if (!expected_from.count(sha)) continue;
      const std::uint64_t from = expected_from[sha];
      EXPECT_EQ(record.range, from == 0 ? "-" : "bytes=" + std::to_string(from) + "-") << record.uri;
      EXPECT_EQ(record.body_bytes, size_of[sha] - from) << record.uri;
      resumed_here |= from > 0;
    }
    resumed += resumed_here;
    reused += reused_here;
  }

  // The figure of one test's twenty kills, and its goal.
  void report_figure(const char* what) {
    std::printf("kill figure (%s): %d kills, %llu bytes fetched again, %d files partial at the kills "
                "(goal: at most one piece of %llu bytes for each)\n",
                what, kill_points, static_cast<unsigned long long>(again), partial,
                static_cast<unsigned long long>(chunk_bytes));
    EXPECT_LE(again, static_cast<std::uint64_t>(partial) * chunk_bytes);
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
  for (const std::string& point : points()) {
    const fs::path games = dir / ("games-" + point);
    const ChildRun killed = run_child(games, v1, point);
    ASSERT_TRUE(killed.stopped) << point << ": " << killed.output;
    check_after_kill(games, v1, std::nullopt, point, killed);
    fs::remove_all(games);
  }
  EXPECT_GT(resumed, 0);
  EXPECT_GT(reused, 0);
  report_figure("first install");
}

TEST_F(CrashTest, KilledUpdateKeepsThePreviousInstallAndResumes) {
  const fs::path pristine = dir / "pristine";
  auto installed = run(installer_at(pristine)->install(v1, [](InstallProgress) {}, CancelToken()));
  ASSERT_TRUE(installed) << installed.error();
  for (const std::string& point : points()) {
    const fs::path games = dir / ("games-" + point);
    fs::copy(pristine, games, fs::copy_options::recursive);
    const ChildRun killed = run_child(games, v2, point);
    ASSERT_TRUE(killed.stopped) << point << ": " << killed.output;
    check_after_kill(games, v2, *installed, point, killed);
    fs::remove_all(games);
  }
  EXPECT_GT(resumed, 0);
  EXPECT_GT(reused, 0);
  report_figure("update");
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
  std::size_t left_by_kills = 0;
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
    const unsigned long last = last_wrote(test_support::read_file(out));
    auto state = parse_install_state(test_support::read_file(state_file));
    ASSERT_TRUE(state) << state.error();
    EXPECT_EQ(state->release.files.size(), 2000u);
    const unsigned long n = std::stoul(state->dir.substr(6));
    EXPECT_TRUE(n == last || n == last + 1) << state->dir << " after wrote " << last;
    // A kill inside a write leaves its temporary file. A kill "between" writes
    // can still land inside the next one, since the child goes straight on
    // after announcing a write: it leaves at most that one file.
    const std::size_t left_now = temporary_files().size();
    if (inside_write) {
      EXPECT_EQ(left_now, left_before.size() + 1);
    } else {
      EXPECT_LE(left_now, left_before.size() + 1);
    }
    left_by_kills += left_now - left_before.size();
  }
  const std::set<std::string> left = temporary_files();
  for (const std::string& name : left) EXPECT_TRUE(name.starts_with("state.") && name.ends_with(".tmp")) << name;
  EXPECT_EQ(left.size(), left_by_kills);
}

}  // namespace
}  // namespace launcher_core
