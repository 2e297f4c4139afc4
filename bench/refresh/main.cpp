// One catalog refresh run of the game library (the signed catalog, then every
// native game's signed release, all at once) against curl fetching the same
// documents, over nginx on 127.0.0.1: plain HTTP/1.1, and HTTPS with HTTP/2.
// Both sides are timed the same way: a process of their own, from spawn to
// exit, the refresh in this program started again with --child.
//
//   bench_refresh [--runs N] [--quick] [--only 4e,4f]
//
// --runs: timed runs per side, alternating, after one warm-up run each
// (default 5); --quick: only the 200-game rows, for a fast look; --only:
// the rows named (the state.json figure still ends the run).
//
// Every run has one installed game of 100,000 files in its data folder, so
// that each refresh looks at that game's large state.json too (after the
// first run, which reads it in full, through its kept compact form).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/json/parse.hpp>

#include "bench/common/bench_common.h"
#include "bench/common/signed_out.h"
#include "core/hash/hash.h"
#include "core/schema/catalog.h"
#include "core/schema/timestamp.h"
#include "launcher/library/kept_states.h"
#include "launcher/library/library.h"
#include "platform/heap.h"
#include "tests/support/nginx_host.h"
#include "tests/support/release_host.h"
#include "tests/support/support.h"
#include "tests/support/test_ca.h"
#include "tools/signer/signer.h"

namespace fs = std::filesystem;
using namespace olvane_bench;
using namespace olvane_launcher;
using launcher_core::CatalogGame;
using launcher_core::Platform;

namespace {

constexpr int kInstalledFiles = 100'000;


std::string game_id(int g) {
  char id[32];
  std::snprintf(id, sizeof id, "game-%03d", g);
  return id;
}

// The catalog of the benchmark: `games` native games. Past the catalog's
// limit of 200 games the host's catalog is refused, and the library starts
// from a built-in catalog of the same games instead.
launcher_core::Catalog bench_catalog(int games, const char* issued_at) {
  launcher_core::Catalog catalog;
  catalog.schema = 1;
  catalog.kind = "catalog";
  catalog.issued_at = *launcher_core::parse_timestamp(issued_at);
  for (int g = 0; g < games; ++g) {
    CatalogGame game;
    game.id = game_id(g);
    game.name = "Game " + std::to_string(g);
    game.tagline = "A game of the benchmark catalog";
    game.description = "One of the games of the catalog refresh benchmark, with a release of its own.";
    game.native = launcher_core::Native{"stable", {Platform::Win32X64}};
    catalog.games.push_back(game);
  }
  return catalog;
}

std::vector<launcher_core::ReleaseFile> bench_files(int count, std::uint64_t seed) {
  FastRandom random(seed);
  std::vector<launcher_core::ReleaseFile> files;
  files.reserve(static_cast<std::size_t>(count));
  for (int f = 0; f < count; ++f) {
    launcher_core::ReleaseFile file;
    char path[64];
    std::snprintf(path, sizeof path, "Data/Pack %d/Asset-%06d.bin", f % 16, f);
    file.path = f == 0 ? std::string("Game.exe") : std::string(path);
    char hex[65];
    for (int i = 0; i < 4; ++i) {
      std::snprintf(hex + 16 * i, 17, "%016llx", static_cast<unsigned long long>(random.next()));
    }
    file.sha256 = hex;
    file.size = 1 + random.next() % (64 << 20);
    files.push_back(std::move(file));
  }
  return files;
}

// The host's content: the signed catalog and one signed release per game
// with made-up file hashes (nothing is downloaded). Gives the paths of the
// documents.
std::vector<std::string> publish(test_support::ReleaseFolder& folder, int games, int files) {
  std::vector<std::string> paths{"catalog.json"};
  for (int g = 0; g < games; ++g) {
    const std::string id = game_id(g);
    folder.publish(test_support::make_release(id, "1.0." + std::to_string(g), "2026-01-01T00:00:00Z",
                                              bench_files(files, 7 + static_cast<std::uint64_t>(g)), "stable",
                                              Platform::Win32X64));
    paths.push_back(test_support::ReleaseFolder::release_uri(id, "stable", Platform::Win32X64).substr(1));
  }
  test_support::write_file(folder.root() / "catalog.json",
                           olvane_signer::sign_document(
                               launcher_core::write_catalog(bench_catalog(games, "2026-01-01T00:00:00.000Z")),
                               folder.key()));
  return paths;
}

// A data folder with the first game installed: a state.json of 100,000 files.
void install_large_game(const fs::path& data) {
  launcher_core::InstallState state;
  state.dir = "1.0.0-0123456789-abcdef";
  state.release = test_support::make_release(game_id(0), "0.9.0", "2025-06-01T00:00:00Z",
                                             bench_files(kInstalledFiles, 99), "stable", Platform::Win32X64);
  state.installed_at = *launcher_core::parse_timestamp("2025-06-02T00:00:00.000Z");
  test_support::write_file(data / "Games" / game_id(0) / "state.json", launcher_core::install_state_text(state));
}

std::vector<std::uint8_t> from_hex(std::string_view hex) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return bytes;
}

// A library built as the launcher builds it over `store`, signed out, with
// the shipped catalog of `games` games, and the UI channels it reports to.
struct BenchLibrary {
  BenchLibrary(const fs::path& data, std::shared_ptr<launcher_core::Store> store, launcher_core::Runtime& runtime,
               int games) {
    LibraryParts parts;
    parts.cache_dir = data / "Cache";
    parts.store = store;
    parts.installer = std::make_shared<launcher_core::Installer>(data / "Games", store, runtime.blocking_pool());
    parts.changed = changed.sender;
    parts.ui_requests = requests.sender;
    parts.account = signed_out(data);
    parts.shipped_catalog = bench_catalog(games, "2025-01-01T00:00:00.000Z");
    parts.executor = runtime.executor();
    parts.blocking_pool = &runtime.blocking_pool();
    library = std::make_shared<Library>(std::move(parts));
  }
  UiChannel<Unit> changed = changed_channel();
  UiChannel<UiRequest> requests = ui_request_channel();
  std::shared_ptr<Library> library;
};

// The measured side: one refresh run of a library built as the launcher
// builds it (the default Runtime, the shared HTTP client, the Store), in a
// process of its own. Exits 0 when every game's release was taken.
int child_main(const std::vector<std::string>& args) {
  // --child ROOT KEY_ID KEY_HEX DATA GAMES [CA_FILE]
  const std::string root = args.at(1);
  launcher_core::TrustedKey key;
  key.id = args.at(2);
  const auto key_bytes = from_hex(args.at(3));
  if (key_bytes.size() != key.key.size()) throw std::runtime_error("bad key");
  std::copy(key_bytes.begin(), key_bytes.end(), key.key.begin());
  const fs::path data = args.at(4);
  const int games = std::stoi(args.at(5));

  launcher_core::Runtime runtime;
  launcher_core::http::ClientSettings settings;
  settings.user_agent = "OlvaneBench/1";
  if (args.size() > 6) settings.only_trusted_ca_file = args[6];
  auto client = launcher_core::http::Client::create(settings);
  if (!client) throw std::runtime_error(client.error());
  auto store = launcher_core::Store::create(root, {key}, *client, runtime.blocking_pool(),
                                            launcher_core::Store::Limits{});
  if (!store) throw std::runtime_error(store.error());
  BenchLibrary bench(data, *store, runtime, games);
  auto& library = bench.library;

  RefreshHandle handle = start_refresh(library);
  launcher_core::block_on(runtime.executor(), handle.wait());
  std::size_t known = 0;
  bool installed = false;
  {
    auto state = library->lock_state();
    for (const auto& [id, release] : state->releases) known += release ? 1 : 0;
    const auto found = state->installs.find(game_id(0));
    installed = found != state->installs.end() && found->second && found->second.facts().contents &&
                found->second.facts().contents->size() == static_cast<std::size_t>(kInstalledFiles);
  }
  // The run ends as the launcher's entry ends one (stop_run, end_process):
  // the run time's threads and the HTTP client's thread stopped, then the
  // process ended with what it still holds, no destructor run.
  runtime.shutdown();
  (*client)->stop();
  const int status = known != static_cast<std::size_t>(games) ? 3 : !installed ? 4 : 0;
  std::fflush(nullptr);
  std::_Exit(status);
}

// Reading the installed game's large state.json as a refresh does (the
// library's load_install_states: read, parse, every release rule and the
// row facts, the last two side by side on the blocking pool) against
// Boost.JSON parsing the same text into a tree, both in this process,
// alternating.
void measure_state(const fs::path& work, int runs) {
  const fs::path data = work / "data-state";
  install_large_game(data);
  const fs::path file = data / "Games" / game_id(0) / "state.json";
  const std::uint64_t bytes = fs::file_size(file);
  launcher_core::Runtime runtime;
  auto store = launcher_core::Store::create("http://127.0.0.1:9/", {}, "OlvaneBench/1", runtime.blocking_pool());
  if (!store) throw std::runtime_error(store.error());
  BenchLibrary bench(data, *store, runtime, 1);
  auto& library = bench.library;
  // The state read before is dropped first, outside the timing, with its
  // compact form unless that is what is timed.
  auto forget = [&](bool keep_form) {
    library->lock_state()->installs.clear();
    if (!keep_form) fs::remove_all(data / "Cache" / "states");
  };
  auto read_state = [&] {
    launcher_core::block_on(runtime.executor(), load_install_states(library));
    auto state = library->lock_state();
    const auto found = state->installs.find(game_id(0));
    return found != state->installs.end() && found->second;
  };
  // The file's change must be old enough for its identity to be recorded.
  std::this_thread::sleep_for(state_settle_time + std::chrono::milliseconds(100));
  std::vector<double> ours, parser, kept;
  for (int r = -1; r < runs; ++r) {
    forget(false);
    double start = now_seconds();
    const bool read = read_state();
    const double took = now_seconds() - start;
    if (!read) throw std::runtime_error("the large state did not read");
    forget(true);
    start = now_seconds();
    if (!read_state()) throw std::runtime_error("the large state did not read from its compact form");
    const double from_form = now_seconds() - start;
    start = now_seconds();
    const std::string text = test_support::read_file(file);
    boost::json::value tree = boost::json::parse(text);
    const double parsed = now_seconds() - start;
    if (!tree.is_object()) throw std::runtime_error("the large state is not an object");
    if (r < 0) continue;
    ours.push_back(took);
    parser.push_back(parsed);
    kept.push_back(from_form);
  }
  const Spread a = spread_of(ours), b = spread_of(parser), c = spread_of(kept);
  char extra[300];
  std::snprintf(extra, sizeof extra,
                "%s; %.0f MB/s vs %.0f MB/s; unchanged, from its kept compact form in a new run: %s; medians of %d "
                "alternating runs (fastest-slowest)",
                format_bytes(bytes).c_str(), static_cast<double>(bytes) / a.median / 1e6,
                static_cast<double>(bytes) / b.median / 1e6, spread_ms(c).c_str(), runs);
  print_figure({.number = "4g",
                .what = "reading the state.json of a 100,000-file install",
                .measured = spread_ms(a),
                .baseline = "boost::json::parse: " + spread_ms(b),
                .ratio = a.median / b.median,
                .goal = "-",
                .goal_limit = {},
                .met = {},
                .extra = extra});
}

struct Row {
  std::string number;
  int games;
  int files;
  bool https;
  std::optional<double> goal;
};

void measure(const Row& row, const test_support::ReleaseFolder& folder, const std::vector<std::string>& paths,
             const test_support::TestCa* ca, int runs, const fs::path& work) {
  test_support::NginxHost host(folder.root(), ca);
  const fs::path data = work / ("data-" + row.number);
  install_large_game(data);
  // An installed game's state.json was written long before a refresh: old
  // enough for its identity to be recorded at the first reading.
  std::this_thread::sleep_for(state_settle_time + std::chrono::milliseconds(100));

  const fs::path list = work / ("refresh-" + row.number + ".curl");
  const fs::path dest = work / ("curl-" + row.number);
  {
    std::ofstream out(list);
    for (const auto& path : paths) {
      out << "url = \"" << host.url(path) << "\"\noutput = \"" << (dest / path).string() << "\"\n";
    }
  }
  const std::string curl = "curl --parallel --silent --show-error --fail --create-dirs --noproxy '*' " +
                           (ca != nullptr ? "--cacert " + shell_quote(ca->ca_cert().string()) + " " : std::string()) +
                           "-K " + shell_quote(list.string());
  const launcher_core::TrustedKey key = folder.trusted_key();
  std::vector<std::string> child{self_executable().string(), "--child", host.url(), key.id,
                                 launcher_core::hex_lower(std::span<const std::uint8_t>(key.key)), data.string(),
                                 std::to_string(row.games)};
  if (ca != nullptr) child.push_back(ca->ca_cert().string());

  std::vector<double> refresh_s, refresh_cpu, curl_s, curl_cpu;
  for (int r = -1; r < runs; ++r) {
    std::error_code ignored;
    fs::remove_all(dest, ignored);
    const ProcessResult fetched = run_shell(curl);
    if (fetched.status != 0) throw std::runtime_error("curl failed: " + curl);
    const ProcessResult refreshed = run_process(child);
    if (refreshed.status != 0) {
      throw std::runtime_error("the refresh process failed with " + std::to_string(refreshed.status));
    }
    if (r < 0) continue;  // warm-up of both sides
    curl_s.push_back(fetched.wall_seconds);
    curl_cpu.push_back(cpu_seconds(fetched.usage));
    refresh_s.push_back(refreshed.wall_seconds);
    refresh_cpu.push_back(cpu_seconds(refreshed.usage));
  }
  std::error_code ignored;
  fs::remove_all(dest, ignored);

  const Spread refresh = spread_of(refresh_s), baseline = spread_of(curl_s);
  const Spread cpu = spread_of(refresh_cpu), base_cpu = spread_of(curl_cpu);
  std::uintmax_t bytes = 0;
  for (const auto& path : paths) bytes += fs::file_size(folder.root() / path);
  char extra[320];
  std::snprintf(extra, sizeof extra,
                "%zu documents, %s; every release taken; CPU %.0f ms vs curl %.0f ms; medians of %d alternating "
                "runs (fastest-slowest)%s",
                paths.size(), format_bytes(bytes).c_str(), cpu.median * 1000, base_cpu.median * 1000, runs,
                row.games > 200 ? "; the host's catalog is past the 200-game limit and refused, the built-in one "
                                  "lists the same games"
                                : "");
  char what[128];
  std::snprintf(what, sizeof what, "catalog refresh, %d games x %d files, %s", row.games, row.files,
                row.https ? "HTTPS + HTTP/2" : "HTTP/1.1");
  char goal[32] = "-";
  if (row.goal) std::snprintf(goal, sizeof goal, "<= %.1f", *row.goal);
  print_figure({.number = row.number,
                .what = what,
                .measured = spread_ms(refresh),
                .baseline = "curl --parallel: " + spread_ms(baseline),
                .ratio = refresh.median / baseline.median,
                .goal = goal,
                .goal_limit = row.goal,
                .met = {},
                .extra = extra});
}

}  // namespace

int main(int argc, char** argv) {
  // As the launcher's entry does, for the refresh process and for the
  // in-process state figure alike.
  platform::set_up_heap();
  try {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && args[0] == "--child") return child_main(args);
    int runs = 5;
    bool quick = false;
    std::string only;  // rows to run, by number, separated by commas
    for (std::size_t i = 0; i < args.size(); ++i) {
      if (args[i] == "--runs" && i + 1 < args.size()) {
        runs = std::max(1, std::stoi(args[++i]));
      } else if (args[i] == "--quick") {
        quick = true;
      } else if (args[i] == "--only" && i + 1 < args.size()) {
        only = args[++i];
      } else if (args[i] == "--state") {
      } else {
        throw std::runtime_error("unknown option " + args[i]);
      }
    }
    print_method("4: one refresh run (start_refresh and the wait for its end) of a Library built as the launcher "
                 "builds it (default Runtime, shared HTTP client, Store, a signed-out account), in a process of "
                 "its own timed from spawn to exit: the signed catalog, then every game's signed release, opened, "
                 "validated and taken into the state, the catalog cache written, the install states read (one "
                 "installed game of 100,000 files, a state.json of about 15 MB), then the run stopped and the "
                 "process ended as the launcher's quit ends it (threads joined, HTTP client stopped, memory left to "
                 "the system); baseline curl --parallel (at most 50 at once) fetching the same documents into "
                 "files, spawn to exit; nginx on 127.0.0.1 (1 worker); "
                 "one warm-up run of each side, then " + std::to_string(runs) +
                 " runs alternating curl and refresh; ratio of the medians");
    test_support::TempDir work("olvane-bench-refresh");
    test_support::TestCa ca(work.path());
    if (std::find(args.begin(), args.end(), "--state") != args.end()) {
      measure_state(work.path(), runs);
      return 0;
    }
    std::vector<Row> rows{{"4", 200, 1000, false, 1.2}, {"4b", 200, 1000, true, 1.2}};
    if (!quick) {
      rows.push_back({"4c", 50, 1000, false, std::nullopt});
      rows.push_back({"4d", 800, 1000, false, 1.5});
      rows.push_back({"4e", 200, 100, false, std::nullopt});
      rows.push_back({"4f", 200, 10000, false, 1.5});
    }
    std::optional<test_support::ReleaseFolder> folder;
    std::vector<std::string> paths;
    std::pair<int, int> published{0, 0};
    if (!only.empty()) {
      const std::string list = "," + only + ",";
      std::erase_if(rows, [&](const Row& row) { return list.find("," + row.number + ",") == std::string::npos; });
    }
    for (const Row& row : rows) {
      if (published != std::pair{row.games, row.files}) {
        folder.reset();
        std::error_code ignored;
        fs::remove_all(work / "site", ignored);
        folder.emplace(work / "site");
        paths = publish(*folder, row.games, row.files);
        published = {row.games, row.files};
      }
      measure(row, *folder, paths, row.https ? &ca : nullptr, runs, work.path());
    }
    print_method("4g: the library's reading of the install states (load_install_states: the file read and parsed in "
                 "one blocking-pool job, then its release rules, label and contents index side by side on the pool) "
                 "for a catalog of that one game, timed in-process, against reading the file and boost::json::parse "
                 "of its text, "
                 "alternating, after one warm-up of each");
    measure_state(work.path(), runs);
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench_refresh: %s\n", error.what());
    return 1;
  }
}
