// One install in a process of its own, for the crash tests: installs the
// release in RELEASE_FILE (its written text) from the release host at ROOT_URL
// into the games folder GAMES, and reports on standard output. With STOP_AT
// above 0, the STOP_AT-th progress report writes "stopped" and the process
// then waits inside the report until it is killed; the install stands exactly
// at that report.
//
//   faults_install_child ROOT_URL RELEASE_FILE GAMES STOP_AT
//
// Output lines: "stopped", then (only when it ran to its end) "reports N" and
// "installed DIR" or "failed MESSAGE".
#include <unistd.h>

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
  const long stop_at = std::strtol(argv[4], nullptr, 10);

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
  Installer installer(argv[3], *store, [](const std::filesystem::path&) { return std::nullopt; });

  std::atomic<long> reports{0};
  auto progress = [&](InstallProgress) {
    if (++reports == stop_at) {
      say("stopped");
      for (;;) ::pause();
    }
  };
  auto result = block_on(runtime.executor(), installer.install(*release, progress, CancelToken()));
  say("reports " + std::to_string(reports.load()));
  if (!result) {
    say("failed " + result.error().message);
    return 1;
  }
  say("installed " + result->dir);
  return 0;
}
