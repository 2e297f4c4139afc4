// One catalog refresh run of the game library (the signed catalog, then every
// native game's signed release, all at once) against curl fetching the same
// files, over nginx on 127.0.0.1: plain HTTP/1.1, and HTTPS with HTTP/2.
//
//   bench_refresh [--games N] [--files N] [--runs N]
//
// --games: catalog games, all native (default 200, the catalog's limit);
// --files: files per release (default 1000); --runs: timed runs per side,
// interleaved after one warm-up run each; the medians are kept.
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/common/bench_common.h"
#include "core/schema/catalog.h"
#include "core/schema/timestamp.h"
#include "launcher/library/library.h"
#include "tests/support/nginx_host.h"
#include "tests/support/release_host.h"
#include "tests/support/support.h"
#include "tests/support/test_ca.h"
#include "tools/signer/signer.h"

namespace fs = std::filesystem;
using namespace olvane_bench;
using namespace olvane_launcher;

namespace {

struct Options {
  int games = 200;
  int files = 1000;
  int runs = 7;
};

Task<std::optional<GameSessionGrant>> no_session(std::string) { co_return std::nullopt; }

// The account session of a player who is not signed in.
AccountServices signed_out(const fs::path& data) {
  AccountServices services;
  services.data_folder = data;
  services.is_signed_in = [] { return false; };
  services.schedule_access_refresh = [](const std::string&, const launcher_core::Access&) {
    return AccessVerdict::Locked;
  };
  services.saved_waitlist_place = [](const std::string&) -> std::optional<account::WaitlistPlace> {
    return std::nullopt;
  };
  services.game_session = [](std::string id) { return no_session(std::move(id)); };
  services.with_subject = [](const std::string&, const std::function<void(const std::string&)>&) { return false; };
  services.handoff_path = [data](const std::string& id) { return data / "Handoff" / (id + ".json"); };
  services.remove_handoff_file = [](const std::string&) {};
  return services;
}

// The host's content: a catalog of native games and one signed release of
// each, with made-up file hashes (nothing is downloaded). Gives the paths
// of the documents.
std::vector<std::string> publish(test_support::ReleaseFolder& folder, const Options& options) {
  launcher_core::Catalog catalog;
  catalog.schema = 1;
  catalog.kind = "catalog";
  catalog.issued_at = *launcher_core::parse_timestamp("2026-01-01T00:00:00.000Z");
  std::vector<std::string> paths{"catalog.json"};
  FastRandom random(7);
  for (int g = 0; g < options.games; ++g) {
    char id[32];
    std::snprintf(id, sizeof id, "game-%03d", g);
    CatalogGame game;
    game.id = id;
    game.name = "Game " + std::to_string(g);
    game.tagline = "A game of the benchmark catalog";
    game.description = "One of the games of the catalog refresh benchmark, with a release of its own.";
    game.native = launcher_core::Native{"stable", {Platform::Win32X64}};
    catalog.games.push_back(game);

    std::vector<launcher_core::ReleaseFile> files;
    for (int f = 0; f < options.files; ++f) {
      launcher_core::ReleaseFile file;
      char path[64];
      std::snprintf(path, sizeof path, "Data/Pack %d/Asset-%05d.bin", f % 16, f);
      file.path = f == 0 ? std::string("Game.exe") : std::string(path);
      char hex[65];
      for (int i = 0; i < 4; ++i) {
        std::snprintf(hex + 16 * i, 17, "%016llx", static_cast<unsigned long long>(random.next()));
      }
      file.sha256 = hex;
      file.size = 1 + random.next() % (64 << 20);
      files.push_back(std::move(file));
    }
    folder.publish(test_support::make_release(id, "1.0." + std::to_string(g), "2026-01-01T00:00:00Z",
                                              std::move(files), "stable", Platform::Win32X64));
    paths.push_back(test_support::ReleaseFolder::release_uri(id, "stable", Platform::Win32X64).substr(1));
  }
  test_support::write_file(folder.root() / "catalog.json",
                           olvane_signer::sign_document(launcher_core::write_catalog(catalog), folder.key()));
  return paths;
}

double cpu_seconds(const rusage& usage) {
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double self_cpu() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return cpu_seconds(usage);
}

template <class T>
T median(std::vector<T> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void measure(const std::string& number, const test_support::ReleaseFolder& folder,
             const std::vector<std::string>& paths, const test_support::TestCa* ca, const Options& options,
             const fs::path& work) {
  test_support::NginxHost host(folder.root(), ca);
  launcher_core::Runtime runtime;  // the launcher's own sizes
  launcher_core::http::ClientSettings settings;
  settings.user_agent = "OlvaneBench/1";
  if (ca != nullptr) settings.only_trusted_ca_file = ca->ca_cert().string();
  auto client = launcher_core::http::Client::create(settings);
  if (!client) throw std::runtime_error(client.error());
  auto store = launcher_core::Store::create(host.url(), {folder.trusted_key()}, *client, runtime.blocking_pool(),
                                            launcher_core::Store::Limits{});
  if (!store) throw std::runtime_error(store.error());
  const fs::path data = work / ("data-" + number);
  auto installer = std::make_shared<launcher_core::Installer>(data / "Games", *store);
  UiChannel<Unit> changed = changed_channel();
  UiChannel<UiRequest> requests = ui_request_channel();
  LibraryParts parts;
  parts.cache_dir = data / "Cache";
  parts.store = *store;
  parts.installer = installer;
  parts.changed = changed.sender;
  parts.ui_requests = requests.sender;
  parts.account = signed_out(data);
  parts.shipped_catalog.schema = 1;
  parts.shipped_catalog.kind = "catalog";
  parts.shipped_catalog.issued_at = *launcher_core::parse_timestamp("2025-01-01T00:00:00.000Z");
  parts.executor = runtime.executor();
  parts.blocking_pool = &runtime.blocking_pool();
  auto library = std::make_shared<Library>(std::move(parts));

  const fs::path list = work / ("refresh-" + number + ".curl");
  const fs::path dest = work / ("curl-" + number);
  {
    std::ofstream out(list);
    for (const auto& path : paths) {
      out << "url = \"" << host.url(path) << "\"\noutput = \"" << (dest / path).string() << "\"\n";
    }
  }
  const std::string curl = "curl --parallel --silent --show-error --fail --create-dirs --noproxy '*' " +
                           (ca != nullptr ? "--cacert " + shell_quote(ca->ca_cert().string()) + " " : std::string()) +
                           "-K " + shell_quote(list.string());

  std::vector<double> refresh_s, refresh_cpu, curl_s, curl_cpu;
  std::size_t known = 0;
  for (int r = -1; r < options.runs; ++r) {
    std::error_code ignored;
    fs::remove_all(dest, ignored);
    const ProcessResult fetched = run_shell(curl);
    if (fetched.status != 0) throw std::runtime_error("curl failed: " + curl);
    const double cpu_before = self_cpu();
    const double start = now_seconds();
    RefreshHandle handle = start_refresh(library);
    launcher_core::block_on(runtime.executor(), handle.wait());
    const double took = now_seconds() - start;
    const double cpu = self_cpu() - cpu_before;
    if (r < 0) continue;  // warm-up
    refresh_s.push_back(took);
    refresh_cpu.push_back(cpu);
    curl_s.push_back(fetched.wall_seconds);
    curl_cpu.push_back(cpu_seconds(fetched.usage));
    auto state = lock_library_state(*library);
    known = 0;
    for (const auto& [id, release] : state->releases) known += release ? 1 : 0;
    if (state->catalog.games.size() != static_cast<std::size_t>(options.games)) {
      throw std::runtime_error("the refresh did not take the catalog");
    }
  }
  // A diagnostic: the release fetches alone (fetch, open, parse, validate),
  // all at once on one strand as the refresh run spawns them, and each on a
  // strand of its own.
  std::vector<ReleaseTarget> targets;
  {
    auto state = lock_library_state(*library);
    targets = native_game_targets(state->catalog.games);
  }
  auto fetch_all = [&](bool own_strands) {
    const auto shared = boost::asio::make_strand(runtime.executor());
    std::vector<std::future<ReleaseOutcome>> running;
    const double began = now_seconds();
    for (const auto& target : targets) {
      auto job = fetch_game_release(target, {Platform::Win32X64}, *store);
      if (own_strands) {
        running.push_back(boost::asio::co_spawn(boost::asio::make_strand(runtime.executor()), std::move(job),
                                                boost::asio::use_future));
      } else {
        running.push_back(boost::asio::co_spawn(shared, std::move(job), boost::asio::use_future));
      }
    }
    for (auto& one : running) {
      if (!one.get().outcome) throw std::runtime_error("a release fetch failed");
    }
    return now_seconds() - began;
  };
  std::vector<double> one_strand, own_strands;
  for (int r = 0; r < options.runs; ++r) {
    one_strand.push_back(fetch_all(false));
    own_strands.push_back(fetch_all(true));
  }
  std::printf("diagnostic of %s: the %zu release fetches alone (fetch_game_release), all on one strand as a refresh "
              "run spawns them: %.0f ms; each on its own strand: %.0f ms (medians)\n",
              number.c_str(), targets.size(), median(one_strand) * 1000, median(own_strands) * 1000);
  std::fflush(stdout);

  std::error_code ignored;
  fs::remove_all(dest, ignored);
  library.reset();
  runtime.shutdown();

  const double refresh = median(refresh_s), baseline = median(curl_s);
  char measured[64], base[96], extra[256];
  std::snprintf(measured, sizeof measured, "%.0f ms", refresh * 1000);
  std::snprintf(base, sizeof base, "curl --parallel: %.0f ms", baseline * 1000);
  std::snprintf(extra, sizeof extra, "%zu of %d releases taken; CPU %.0f ms vs curl %.0f ms; fastest %.0f vs %.0f ms",
                known, options.games, median(refresh_cpu) * 1000, median(curl_cpu) * 1000,
                *std::min_element(refresh_s.begin(), refresh_s.end()) * 1000,
                *std::min_element(curl_s.begin(), curl_s.end()) * 1000);
  print_figure({.number = number,
                .what = std::string("catalog refresh, ") + std::to_string(options.games) + " games, " +
                        (ca != nullptr ? "HTTPS + HTTP/2" : "HTTP/1.1"),
                .measured = measured,
                .baseline = base,
                .ratio = refresh / baseline,
                .goal = "<= 1.5",
                .goal_limit = 1.5,
                .met = {},
                .extra = extra});
}

}  // namespace

int main(int argc, char** argv) {
  try {
    Options options;
    std::vector<std::string> args(argv + 1, argv + argc);
    for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
      if (args[i] == "--games") {
        options.games = std::clamp(std::stoi(args[i + 1]), 1, 200);
      } else if (args[i] == "--files") {
        options.files = std::max(1, std::stoi(args[i + 1]));
      } else if (args[i] == "--runs") {
        options.runs = std::max(1, std::stoi(args[i + 1]));
      } else {
        throw std::runtime_error("unknown option " + args[i]);
      }
    }
    test_support::TempDir work("olvane-bench-refresh");
    test_support::ReleaseFolder folder(work / "site");
    const double start = now_seconds();
    const auto paths = publish(folder, options);
    std::uintmax_t bytes = 0;
    for (const auto& path : paths) bytes += fs::file_size(folder.root() / path);
    char made[32];
    std::snprintf(made, sizeof made, "%.1f s", now_seconds() - start);
    print_method("4: start_refresh on a Library (the launcher's Runtime sizes, a signed-out account) and the wait "
                 "for its end, timed in-process: the signed catalog of " + std::to_string(options.games) +
                 " native games, then each game's signed release of " + std::to_string(options.files) + " files (" +
                 std::to_string(paths.size()) + " documents, " + format_bytes(bytes) + ", made in " + made +
                 "), opened, validated and taken into the state, the catalog cache written; baseline curl "
                 "--parallel (at most 50 at once) fetching the same " + std::to_string(paths.size()) +
                 " files into files, spawn to exit; nginx on 127.0.0.1 (1 worker); " + std::to_string(options.runs) +
                 " interleaved runs after one warm-up, medians");
    measure("4", folder, paths, nullptr, options, work.path());
    test_support::TestCa ca(work.path());
    measure("4b", folder, paths, &ca, options, work.path());
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench_refresh: %s\n", error.what());
    return 1;
  }
}
