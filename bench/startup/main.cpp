// Start-up of the launcher against a minimal Qt Quick window: the time from
// exec to the first frame of the main window on the offscreen platform, and
// the resident memory at that frame.
//
//   bench_startup [--runs N]
//   bench_startup --prepare HOME   (makes the signed-in home of 5c there, to
//                                   look at such a start by hand)
//
// The first frame is Qt's own: with the logging rule
// qt.scenegraph.time.renderloop=true the scene graph's render loop writes a
// "Frame rendered" line for every frame it renders, so both programs are
// timed the same way and need no hook of their own.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/common/bench_common.h"
#include "core/url/url.h"
#include "launcher/account/account_file.h"
#include "launcher/account/token_protection.h"
#include "launcher/shipped/shipped.h"
#include "olvane/build_config.h"

namespace fs = std::filesystem;
using namespace olvane_bench;

namespace {

// Searched for in the program's output. If the text does not appear there, measure waits out its
// limit and then throws.
constexpr const char* kFrameLine = "Frame rendered";

// One start of one program. The three values are read together, once the frame line has been seen
// and while the process still runs.
struct Sample {
  double seconds = 0;
  std::uint64_t rss_kib = 0;
  std::size_t libraries = 0;  // shared objects mapped at the first frame
};

// The distinct shared objects a process has mapped.
std::size_t mapped_libraries(pid_t pid) {
  // The path column is taken from the first slash of a line; lines without one, such as the heap
  // and the stack, are skipped. A library has several mappings, one line each, and the set counts
  // it once. If the process is already gone, the result is 0.
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::set<std::string> names;
  std::string line;
  while (std::getline(maps, line)) {
    const auto slash = line.find('/');
    if (slash == std::string::npos) continue;
    const std::string path = line.substr(slash);
    // Looks for ".so" anywhere in the path and not just at its end, so that versioned names such
    // as libc.so.6 count too.
    if (path.find(".so") != std::string::npos) names.insert(path);
  }
  return names.size();
}

// A data folder as a signed-in user leaves it: account.json as the launcher
// writes it (its tokens sealed with the user's key file under the home's
// .config), and every cover of the shipped catalog in Cache/covers under its
// SHA-256, as cover loading keeps a downloaded one.
void prepare_signed_in(const fs::path& home) {
  // Must agree with measure, which sets XDG_DATA_HOME to the "data" folder of the same home.
  const fs::path data = home / "data" / "Olvane Launcher";
  fs::create_directories(data / "Cache" / "covers");
  fs::permissions(data, fs::perms::owner_all, fs::perm_options::replace);
  // The account's issuer is the origin of the accounts root this program was built with, so the
  // stored account follows the build's configuration.
  const auto accounts = launcher_core::parse_url(launcher_core::build_accounts_root);
  if (!accounts) throw std::runtime_error("the accounts root of this build is no URL");
  olvane_launcher::account::Stored stored;
  stored.issuer = accounts->origin();
  stored.subject = "acct-7f3a";
  stored.label = "player@olvane.test";
  stored.token = "launcher-session-token";
  stored.admin = false;
  // The key file lies under the same home that measure passes as HOME, and the tokens in
  // account.json are sealed with it. Moving one without the other would leave a file that cannot
  // be opened.
  auto protection = olvane_launcher::account::key_file_token_protection(
      (home / ".config" / "olvane-launcher" / "token.key").string());
  auto text = olvane_launcher::account::account_file_text(stored, *protection);
  if (!text) throw std::runtime_error("account.json: " + text.error());
  // The temporary stream closes at the end of the statement, so the text is in the file before the
  // launcher starts.
  std::ofstream(olvane_launcher::account::account_file_path(data), std::ios::binary) << *text;
  auto compiled = olvane_launcher::compile_shipped_catalog(olvane_launcher::shipped_catalog_issued_at());
  if (!compiled) throw std::runtime_error("the shipped catalog: " + compiled.error());
  for (const auto& [sha256, path] : compiled->covers) {
    // The catalog names covers by path and the cache by hash. A cover that is in the catalog but
    // not compiled in stops the run, since the signed-in page would otherwise be measured with a
    // picture less.
    const auto bytes = olvane_launcher::shipped_cover(path);
    if (!bytes) throw std::runtime_error("no compiled-in cover " + path);
    std::ofstream(data / "Cache" / "covers" / sha256, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
  }
}

// Starts the program with a fresh home (a copy of `signed_in_home` when one
// is given), waits for its first frame, reads its VmRSS, then ends it, after
// `linger` seconds more. With `keep`, the home is left where it is and named
// there.
Sample measure(const std::string& exe, const fs::path* signed_in_home = nullptr, double linger = 0,
               fs::path* keep = nullptr) {
  char pattern[] = "/tmp/olvane-bench-startup-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
  const fs::path home = pattern;
  if (signed_in_home != nullptr)
    fs::copy(*signed_in_home, home, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  const std::map<std::string, std::string> env{
      {"HOME", home.string()},
      {"XDG_DATA_HOME", (home / "data").string()},
      {"XDG_RUNTIME_DIR", home.string()},
      {"QT_QPA_PLATFORM", "offscreen"},
      {"QT_QUICK_BACKEND", "software"},
      {"QT_LOGGING_RULES", "qt.scenegraph.time.renderloop=true"},
      {"PATH", "/usr/bin:/bin"},
  };
  std::vector<std::string> env_strings;
  for (const auto& [name, value] : env) env_strings.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& entry : env_strings) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string program = exe;
  char* argv[] = {program.data(), nullptr};

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  pid_t pid = -1;
  const double start = now_seconds();
  const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (spawned != 0) throw std::runtime_error("cannot start " + exe);

  Sample sample;
  std::string seen;
  bool framed = false;
  const double limit = start + 60;
  while (!framed && now_seconds() < limit) {
    pollfd p{fds[0], POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n <= 0) break;  // the program ended
    seen.append(buffer, static_cast<std::size_t>(n));
    if (seen.find(kFrameLine) != std::string::npos) {
      sample.seconds = now_seconds() - start;
      sample.rss_kib = status_kib("VmRSS", pid);
      sample.libraries = mapped_libraries(pid);
      framed = true;
    }
  }
  if (framed && linger > 0) ::usleep(static_cast<useconds_t>(linger * 1e6));
  ::kill(pid, SIGTERM);
  int status = 0;
  for (int i = 0; i < 100 && ::waitpid(pid, &status, WNOHANG) == 0; ++i) ::usleep(50'000);
  if (::waitpid(pid, &status, WNOHANG) == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  ::close(fds[0]);
  std::error_code ignored;
  if (keep != nullptr)
    *keep = home;
  else
    fs::remove_all(home, ignored);
  if (!framed) throw std::runtime_error(exe + " showed no frame; it wrote: " + seen.substr(0, 2000));
  return sample;
}

// With an even count this is the upper of the two middle values: of ten starts, the sixth fastest.
// The list must hold at least one value.
template <class T>
T median(std::vector<T> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

std::string ms_spread(const std::vector<double>& values) { return spread_ms(spread_of(values)); }

// The medians of one side's starts.
struct Side {
  std::vector<double> seconds;
  std::vector<std::uint64_t> kib;
  std::size_t libraries = 0;
  void add(const Sample& sample) {
    seconds.push_back(sample.seconds);
    kib.push_back(sample.rss_kib);
    // Keeps the count of the latest start; unlike time and memory it is no median.
    libraries = sample.libraries;
  }
  // The samples are in KiB: a median of 204,800 gives 200.0.
  double mib() const { return static_cast<double>(median(kib)) / 1024; }
};

// Prints two figures for one kind of start, first time and then memory, each as launcher divided
// by minimal window. The text buffers are filled again only after the first figure has been
// printed, and snprintf cuts a text that does not fit.
void print_rows(const std::string& time_number, const std::string& memory_number, const std::string& what,
                const Side& launcher, const Side& minimal, int runs, const std::string& start) {
  char measured[64], baseline[64], extra[192];
  std::snprintf(measured, sizeof measured, "%s", ms_spread(launcher.seconds).c_str());
  std::snprintf(baseline, sizeof baseline, "minimal window: %s", ms_spread(minimal.seconds).c_str());
  std::snprintf(extra, sizeof extra, "medians of %d alternating starts (fastest-slowest); %zu shared libraries "
                "mapped at the frame vs %zu; %s", runs, launcher.libraries, minimal.libraries, start.c_str());
  // No verdict is worked out here: met stays empty and goal_limit carries the highest ratio
  // allowed. A launcher median of 300 ms against 200 ms gives exactly 1.5.
  print_figure({.number = time_number,
                .what = what,
                .measured = measured,
                .baseline = baseline,
                .ratio = median(launcher.seconds) / median(minimal.seconds),
                .goal = "<= 1.5",
                .goal_limit = 1.5,
                .met = {},
                .extra = extra});
  std::snprintf(measured, sizeof measured, "%.1f MiB", launcher.mib());
  std::snprintf(baseline, sizeof baseline, "minimal window: %.1f MiB", minimal.mib());
  print_figure({.number = memory_number,
                .what = "resident memory at that frame",
                .measured = measured,
                .baseline = baseline,
                .ratio = launcher.mib() / minimal.mib(),
                .goal = "<= 1.5",
                .goal_limit = 1.5,
                .met = {},
                .extra = "VmRSS; " + start});
}

}  // namespace

int main(int argc, char** argv) {
  try {
    int runs = 10;
    if (argc == 3 && std::string(argv[1]) == "--runs") runs = std::max(1, std::atoi(argv[2]));
    if (argc == 3 && std::string(argv[1]) == "--prepare") {
      prepare_signed_in(argv[2]);
      return 0;
    }
    const std::string launcher = OLVANE_LAUNCHER_EXE;
    const std::string minimal = OLVANE_MINIMAL_WINDOW_EXE;
    // The signed-in home as a first start leaves it: a start in the
    // prepared home, given two seconds past its first frame to keep what it
    // keeps (the covers' ready pictures). Every signed-in start is then made
    // in a copy of it.
    char pattern[] = "/tmp/olvane-bench-startup-home-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    const fs::path prepared = pattern;
    prepare_signed_in(prepared);
    fs::path signed_in_home;
    measure(launcher, &prepared, 2.0, &signed_in_home);
    fs::remove_all(prepared);
    // Warms the page cache for Qt's libraries and the launcher, not counted.
    measure(minimal);
    measure(launcher);
    measure(launcher, &signed_in_home);
    Side minimal_side, signed_out, signed_in;
    for (int i = 0; i < runs; ++i) {
      minimal_side.add(measure(minimal));
      signed_out.add(measure(launcher));
      signed_in.add(measure(launcher, &signed_in_home));
    }
    fs::remove_all(signed_in_home);
    print_method("5: spawn to the first \"Frame rendered\" line of qt.scenegraph.time.renderloop on stderr, then "
                 "VmRSS of the process at that moment; QT_QPA_PLATFORM=offscreen, QT_QUICK_BACKEND=software, a "
                 "fresh HOME per start; baseline bench_minimal_window (QGuiApplication + one 1180x740 QML Window "
                 "with a rectangle and a text); " +
                 std::to_string(runs) + " starts of each of the three in turn after one warm-up start each, "
                 "medians. The launcher is the product's entry, its built-in hosts on a closed loopback port (this "
                 "build's configuration), so no catalog, account or game-server answer ever arrives; its first "
                 "frame already shows the window's body: signed out (5a) the sign-in card, with a fresh data "
                 "folder; signed in (5c) the library page of the shipped catalog with every card's cover and the "
                 "backdrop drawn, from a data folder holding account.json as the launcher writes it (tokens sealed "
                 "with the user's key file) and the catalog's covers in Cache/covers (the shipped catalog's covers "
                 "are also compiled into the program, which takes them from there first), copied from the folder "
                 "one start left (with the covers' ready pictures beside them, so no cover is decoded). The time is process start "
                 "(dynamic linking of every shared library) plus everything built before that frame");
    print_rows("5a", "5b", "start-up to first frame, signed out", signed_out, minimal_side, runs,
               "signed out: the sign-in card");
    print_rows("5c", "5d", "start-up to first frame, signed in", signed_in, minimal_side, runs,
               "signed in: the library page with its covers");
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench_startup: %s\n", error.what());
    return 1;
  }
}
