// One install in a process of its own, for the crash tests: installs the
// release in RELEASE_FILE (its written text) from the release host at ROOT_URL
// into the games folder GAMES, and reports on standard output. STOP_AT is a
// place in the install's progress from 0 to 1000 (or "none"): 0 is the first
// report, 1000 the report that starts finishing, and the places between
// follow the fetched bytes and files. The first report at or past STOP_AT
// writes "stopped" and the process then waits inside that report until it is
// killed. Every install that succeeds passes every place, however its
// downloads are cut into pieces, so every stop is reached. STOP_AT "moved"
// stops the same way once the new version is in place but before state.json
// is written, and "recorded" once state.json is written but before the tidy.
//
//   faults_install_child ROOT_URL RELEASE_FILE GAMES STOP_AT
//
// Output lines: "stopped DONE TOTAL" (the bytes of the last report), then
// (only when it ran to its end) "reports N" and "installed DIR" or "failed
// MESSAGE".
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "core/http/http_client.h"
#include "core/installer/installer.h"
#include "core/runtime/runtime.h"
#include "core/store/store.h"

namespace {

void say(const std::string& line) {
  const std::string text = line + "\n";
  std::size_t at = 0;
  while (at < text.size()) {
    const ssize_t n = ::write(1, text.data() + at, text.size() - at);
    if (n <= 0) return;
    at += static_cast<std::size_t>(n);
  }
}

// Where a report stands, from 0 to 1000.
long place_of(const launcher_core::InstallProgress& p) {
  using launcher_core::InstallStage;
  if (p.stage == InstallStage::Preparing) return 0;
  if (p.stage == InstallStage::Finishing) return 1000;
  const double bytes = p.bytes_total == 0 ? 1.0 : static_cast<double>(p.bytes_done) / static_cast<double>(p.bytes_total);
  const double files = p.files_total == 0 ? 1.0 : static_cast<double>(p.files_done) / static_cast<double>(p.files_total);
  const double done = std::min(1.0, (bytes + files) / 2);
  return 1 + static_cast<long>(done * 998);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace launcher_core;
  using namespace std::chrono_literals;
  if (argc != 5) {
    std::fprintf(stderr, "usage: faults_install_child ROOT_URL RELEASE_FILE GAMES STOP_AT\n");
    return 2;
  }
  ::setenv("no_proxy", "*", 1);
  std::ifstream in(argv[2], std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto release = parse_release(text);
  if (!release) {
    say("failed the release does not read: " + release.error().text());
    return 1;
  }
  const std::string stop_text = argv[4];
  const bool commit_stop = stop_text == "moved" || stop_text == "recorded";
  const bool stops = stop_text != "none" && !commit_stop;
  const long stop_at = stops ? std::strtol(argv[4], nullptr, 10) : 0;

  Runtime runtime{2, 4};
  auto client = http::Client::create({.user_agent = "OlvaneFaults/1", .only_trusted_ca_file = {}});
  if (!client) {
    say("failed " + client.error());
    return 1;
  }
  auto store = Store::create(argv[1], {}, *client, runtime.blocking_pool(),
                             {.timeout = 10s, .max_bytes = 1 << 20, .download_stall = 10s});
  if (!store) {
    say("failed " + store.error());
    return 1;
  }
  Installer installer(argv[3], *store, runtime.blocking_pool(), [](const std::filesystem::path&) { return std::nullopt; });

  std::atomic<long> reports{0};
  std::atomic<std::uint64_t> done{0}, total{0};
  auto stop = [&] {
    say("stopped " + std::to_string(done.load()) + " " + std::to_string(total.load()));
    for (;;) ::pause();
  };
  auto progress = [&](InstallProgress p) {
    ++reports;
    done = p.bytes_done;
    total = p.bytes_total;
    if (stops && place_of(p) >= stop_at) stop();
  };
  installer.set_commit_hook([&](Installer::CommitStep step) {
    const char* name = step == Installer::CommitStep::Moved ? "moved" : "recorded";
    if (commit_stop && stop_text == name) stop();
  });
  auto result = block_on(runtime.executor(), installer.install(*release, progress, CancelToken()));
  say("reports " + std::to_string(reports.load()));
  if (!result) {
    say("failed " + result.error().message);
    return 1;
  }
  say("installed " + result->dir);
  return 0;
}
