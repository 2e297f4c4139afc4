// Kept work with much on disk: the time a Cancel takes to be reported with
// gigabytes staged, the time the run time takes to shut down (the quit)
// while the start tidy hashes gigabytes of leftovers, and the start tidy of
// 200,000 leftover files in the background, each against what the same
// files cost to hash (which is what Cancel, quit and the first rows waited
// for when every kept file was hashed first).
//
//   bench_kept [--gib N] [--leftovers N]
//
// The release host and the games live in a folder under $TMPDIR (or /tmp);
// --gib: the staged bytes (default 4); --leftovers: the count of small
// leftover files (default 200,000).
#include <sys/resource.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

#include "bench/common/bench_common.h"
#include "core/hash/hash.h"
#include "core/installer/installer.h"
#include "tests/support/nginx_host.h"
#include "tests/support/release_host.h"
#include "tests/support/support.h"

namespace fs = std::filesystem;
using namespace olvane_bench;
using namespace std::chrono_literals;
using launcher_core::Installer;

namespace {

constexpr std::uint64_t MiB = 1 << 20;

std::string random_bytes(std::uint64_t n, std::uint64_t seed) {
  std::string bytes(n, '\0');
  FastRandom random(seed);
  random.fill(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()));
  return bytes;
}

// Seconds to hash every file below the folder (from the page cache).
double hash_all(const fs::path& folder) {
  const double start = now_seconds();
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) (void)launcher_core::hash_file(entry.path());
  }
  return now_seconds() - start;
}

std::string ms(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.0f ms", seconds * 1000);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    double gib = 4;
    long leftovers = 200'000;
    for (int i = 1; i + 1 < argc; i += 2) {
      const std::string flag = argv[i];
      if (flag == "--gib") gib = std::atof(argv[i + 1]);
      else if (flag == "--leftovers") leftovers = std::atol(argv[i + 1]);
      else throw std::runtime_error("unknown flag " + flag);
    }
    ::setenv("no_proxy", "*", 1);
    test_support::TempDir dir{"olvane-bench-kept"};
    std::printf("machine: %s; work folder %s\n", machine_line().c_str(), dir.path().c_str());

    // The release: files of 256 MiB, held on the host's disk.
    const std::uint64_t file_bytes = 256 * MiB;
    const int count = std::max(2, static_cast<int>(gib * 1024 * MiB / file_bytes));
    test_support::ReleaseFolder site{dir / "site"};
    std::vector<launcher_core::ReleaseFile> files;
    for (int i = 0; i < count; ++i) files.push_back(site.add_file("data/" + std::to_string(i), random_bytes(file_bytes, 1 + i)));
    const launcher_core::Release release = test_support::make_release("moss", "1.0.0", "2026-01-01T00:00:00Z", files);
    test_support::NginxHost host{dir / "site"};
    auto client = *launcher_core::http::Client::create({.user_agent = "OlvaneBench/1", .only_trusted_ca_file = {}});
    const fs::path games = dir / "games";

    // 1. Cancel with all but the last file staged.
    {
      launcher_core::Runtime runtime{2, 4};
      auto store = *launcher_core::Store::create(host.url(), {}, client, runtime.blocking_pool(),
                                                 {.timeout = 30s, .max_bytes = 1 << 20, .download_stall = 30s});
      Installer installer(games, store, runtime.blocking_pool(), [](const fs::path&) { return std::nullopt; });
      launcher_core::CancelToken token;
      std::atomic<double> fired{0};
      auto progress = [&](launcher_core::InstallProgress p) {
        if (p.files_done + 1 >= p.files_total && fired == 0) {
          fired = now_seconds();
          token.fire();
        }
      };
      auto result = launcher_core::block_on(runtime.executor(), installer.install(release, progress, token));
      const double cancel = now_seconds() - fired;
      if (result || result.error().kind != launcher_core::StoreErrorKind::Cancelled)
        throw std::runtime_error("the install was not cancelled");
      const double hashed = hash_all(games / "moss" / "downloads");
      std::uint64_t kept = 0;
      for (const auto& entry : fs::directory_iterator(games / "moss" / "downloads")) kept += entry.file_size();
      print_figure({.number = "k1",
                    .what = "Cancel reported, " + format_bytes(kept) + " kept",
                    .measured = ms(cancel),
                    .baseline = "hashing the kept files from cache: " + ms(hashed),
                    .ratio = cancel / hashed,
                    .goal = "Cancel within 1 s",
                    .goal_limit = {},
                    .met = cancel <= 1.0,
                    .extra = "from the token firing to install() returning"});
    }

    // 2. Quit while the start tidy hashes what a killed run left: the kept
    // files moved back into a staging folder of a release it does not know.
    {
      const fs::path game = games / "moss";
      fs::create_directories(game / "staging-1.0.0-0123456789-abcdef");
      for (const auto& entry : fs::directory_iterator(game / "downloads"))
        fs::rename(entry.path(), game / "staging-1.0.0-0123456789-abcdef" / entry.path().filename());
      const double hashed = hash_all(game / "staging-1.0.0-0123456789-abcdef");
      launcher_core::Runtime runtime{2, 4};
      auto store = *launcher_core::Store::create(host.url(), {}, client, runtime.blocking_pool(), {});
      auto installer = std::make_shared<Installer>(games, store, runtime.blocking_pool());
      launcher_core::spawn(runtime.executor(), launcher_core::tidy_all_games(installer), "bench");
      std::this_thread::sleep_for(300ms);
      const double start = now_seconds();
      runtime.shutdown();
      const double quit = now_seconds() - start;
      print_figure({.number = "k2",
                    .what = "quit (the run time shut down) while the start tidy hashes " + format_bytes(count * file_bytes),
                    .measured = ms(quit),
                    .baseline = "hashing those files from cache: " + ms(hashed),
                    .ratio = quit / hashed,
                    .goal = "quit within 1 s",
                    .goal_limit = {},
                    .met = quit <= 1.0,
                    .extra = "runtime.shutdown() 300 ms after the tidy started"});
      fs::remove_all(games);
    }

    // 3. The start tidy of many small leftover files, in the background.
    {
      const fs::path staging = games / "moss" / "staging-1.0.0-0123456789-abcdef";
      fs::create_directories(games / "moss" / "downloads");
      const std::string small = random_bytes(4096, 99);
      for (long i = 0; i < leftovers; ++i) {
        const fs::path folder = staging / std::to_string(i / 1000);
        if (i % 1000 == 0) fs::create_directories(folder);
        test_support::write_file(folder / std::to_string(i), small + std::to_string(i));
      }
      const double hashed = hash_all(staging);
      launcher_core::Runtime runtime{2, 4};
      auto store = *launcher_core::Store::create(host.url(), {}, client, runtime.blocking_pool(), {});
      auto installer = std::make_shared<Installer>(games, store, runtime.blocking_pool());
      reset_peak_rss();
      const std::uint64_t base = status_kib("VmRSS");
      const double start = now_seconds();
      launcher_core::block_on(runtime.executor(), launcher_core::tidy_all_games(installer));
      const double tidy = now_seconds() - start;
      const std::uint64_t peak = status_kib("VmHWM");
      print_figure({.number = "k3",
                    .what = "start tidy of " + std::to_string(leftovers) + " leftover files (after the rows, in the background)",
                    .measured = ms(tidy),
                    .baseline = "hashing them: " + ms(hashed),
                    .ratio = tidy / hashed,
                    .goal = "the rows never wait for it",
                    .goal_limit = {},
                    .met = {},
                    .extra = "peak memory " + std::to_string((peak > base ? peak - base : 0) / 1024) +
                             " MiB above the start of the tidy"});
    }
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench_kept: %s\n", error.what());
    return 1;
  }
}
