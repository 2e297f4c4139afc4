// Start-up of the launcher against a minimal Qt Quick window: the time from
// exec to the first frame of the main window on the offscreen platform, and
// the resident memory at that frame.
//
//   bench_startup [--runs N]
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

namespace fs = std::filesystem;
using namespace olvane_bench;

namespace {

constexpr const char* kFrameLine = "Frame rendered";

struct Sample {
  double seconds = 0;
  std::uint64_t rss_kib = 0;
  std::size_t libraries = 0;  // shared objects mapped at the first frame
};

// The distinct shared objects a process has mapped.
std::size_t mapped_libraries(pid_t pid) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::set<std::string> names;
  std::string line;
  while (std::getline(maps, line)) {
    const auto slash = line.find('/');
    if (slash == std::string::npos) continue;
    const std::string path = line.substr(slash);
    if (path.find(".so") != std::string::npos) names.insert(path);
  }
  return names.size();
}

// Starts the program with a fresh home, waits for its first frame, reads its
// VmRSS, then ends it.
Sample measure(const std::string& exe) {
  char pattern[] = "/tmp/olvane-bench-startup-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
  const fs::path home = pattern;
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
  ::kill(pid, SIGTERM);
  int status = 0;
  for (int i = 0; i < 100 && ::waitpid(pid, &status, WNOHANG) == 0; ++i) ::usleep(50'000);
  if (::waitpid(pid, &status, WNOHANG) == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  ::close(fds[0]);
  std::error_code ignored;
  fs::remove_all(home, ignored);
  if (!framed) throw std::runtime_error(exe + " showed no frame; it wrote: " + seen.substr(0, 2000));
  return sample;
}

template <class T>
T median(std::vector<T> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

std::string ms_spread(const std::vector<double>& values) { return spread_ms(spread_of(values)); }

}  // namespace

int main(int argc, char** argv) {
  try {
    int runs = 10;
    if (argc == 3 && std::string(argv[1]) == "--runs") runs = std::max(1, std::atoi(argv[2]));
    const std::string launcher = OLVANE_LAUNCHER_EXE;
    const std::string minimal = OLVANE_MINIMAL_WINDOW_EXE;
    measure(minimal);  // warms the page cache for Qt's libraries, not counted
    measure(launcher);
    std::vector<double> launcher_s, minimal_s;
    std::vector<std::uint64_t> launcher_kib, minimal_kib;
    std::size_t launcher_libraries = 0, minimal_libraries = 0;
    for (int i = 0; i < runs; ++i) {
      const Sample m = measure(minimal);
      const Sample l = measure(launcher);
      minimal_s.push_back(m.seconds);
      minimal_kib.push_back(m.rss_kib);
      launcher_s.push_back(l.seconds);
      launcher_kib.push_back(l.rss_kib);
      launcher_libraries = l.libraries;
      minimal_libraries = m.libraries;
    }
    print_method("5: spawn to the first \"Frame rendered\" line of qt.scenegraph.time.renderloop on stderr, then "
                 "VmRSS of the process at that moment; QT_QPA_PLATFORM=offscreen, QT_QUICK_BACKEND=software, a "
                 "fresh HOME per start; baseline bench_minimal_window (QGuiApplication + one 1180x740 QML Window "
                 "with a rectangle and a text); " +
                 std::to_string(runs) + " interleaved starts each after one warm-up start, medians. What the "
                 "launcher's figure measures: the product's entry signed out with a fresh data folder, its built-in "
                 "hosts on a closed loopback port (this build's configuration), so its first frame is the window as "
                 "the UI draws it before any catalog, cover or account answer arrives; the time is process start "
                 "(dynamic linking of every shared library) plus everything built before that frame");
    char measured[64], baseline[64], extra[128];
    const double lt = median(launcher_s), mt = median(minimal_s);
    std::snprintf(measured, sizeof measured, "%s", ms_spread(launcher_s).c_str());
    std::snprintf(baseline, sizeof baseline, "minimal window: %s", ms_spread(minimal_s).c_str());
    std::snprintf(extra, sizeof extra, "medians of %d alternating starts (fastest-slowest); %zu shared libraries "
                  "mapped at the frame vs %zu; signed out, no covers", runs, launcher_libraries, minimal_libraries);
    print_figure({.number = "5a",
                  .what = "start-up to first frame",
                  .measured = measured,
                  .baseline = baseline,
                  .ratio = lt / mt,
                  .goal = "<= 1.5",
                  .goal_limit = 1.5,
                  .met = {},
                  .extra = extra});
    const double lm = static_cast<double>(median(launcher_kib)) / 1024, mm = static_cast<double>(median(minimal_kib)) / 1024;
    std::snprintf(measured, sizeof measured, "%.1f MiB", lm);
    std::snprintf(baseline, sizeof baseline, "minimal window: %.1f MiB", mm);
    print_figure({.number = "5b",
                  .what = "resident memory at first frame",
                  .measured = measured,
                  .baseline = baseline,
                  .ratio = lm / mm,
                  .goal = "<= 1.5",
                  .goal_limit = 1.5,
                  .met = {},
                  .extra = "VmRSS"});
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench_startup: %s\n", error.what());
    return 1;
  }
}
