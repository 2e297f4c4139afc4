// The cost of one game_rows call, which the window makes at every draw (up
// to ten times a second during a download): a catalog of 200 native games of
// which 20 are installed, each with 100,000 files and a newer release known,
// and the rest not installed with a small release. The baseline is the work
// the rows used to do at every call on the same data: serialise and hash the
// installed and the latest release of every installed game, and count the
// update's download size. The first call after the releases and states are
// stored is timed apart: the library works out what the rows need when it
// stores them, so the first call copies as the later ones do.
//
//   bench_rows [--games N] [--installed N] [--files N] [--calls N]
#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/common/bench_common.h"
#include "bench/common/signed_out.h"
#include "core/installer/install_state.h"
#include "core/installer/release_files.h"
#include "core/schema/timestamp.h"
#include "launcher/library/library.h"
#include "launcher/library/rows.h"
#include "launcher/library/update_sizes.h"
#include "tests/support/release_host.h"

using namespace olvane_bench;
using namespace olvane_launcher;
using launcher_core::CatalogGame;
using launcher_core::InstallState;
using launcher_core::Platform;
using launcher_core::Release;

namespace {

// Defaults for a run without arguments; main overwrites a field when its option is given. A larger
// installed than games fails the later check that counts the offered updates.
struct Options {
  int games = 200;
  int installed = 20;
  int files = 100000;
  int calls = 2000;
};

// Joins four 64-bit draws, each padded to 16 digits, into the 64 hex digits of a SHA-256. The size
// of 17 leaves room for the terminator: the next draw overwrites it, and the last one lands in
// hex[64].
std::string random_hex(FastRandom& random) {
  char hex[65];
  for (int i = 0; i < 4; ++i) std::snprintf(hex + 16 * i, 17, "%016llx", static_cast<unsigned long long>(random.next()));
  return hex;
}

// Entry 0 is Game.exe and alone sets the last field. Entry 17 becomes "Data/Pack
// 1/Asset-000017.bin". Sizes run from 1 byte to 8 MiB and are never zero, so a changed file always
// adds to an update's download size.
std::vector<launcher_core::ReleaseFile> files_of(int count, FastRandom& random) {
  std::vector<launcher_core::ReleaseFile> files;
  files.reserve(static_cast<std::size_t>(count));
  for (int f = 0; f < count; ++f) {
    char path[64];
    std::snprintf(path, sizeof path, "Data/Pack %d/Asset-%06d.bin", f % 16, f);
    files.push_back({f == 0 ? std::string("Game.exe") : std::string(path), random_hex(random),
                     1 + random.next() % (8 << 20), f == 0});
  }
  return files;
}

// Sorts its own copy, so the caller's order stays. With an even count it takes the upper of the
// two middle values: 2000 calls give index 1000. The list must not be empty.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  try {
    Options options;
    std::vector<std::string> args(argv + 1, argv + argc);
    for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
      const int value = std::stoi(args[i + 1]);
      if (args[i] == "--games") options.games = value;
      else if (args[i] == "--installed") options.installed = value;
      else if (args[i] == "--files") options.files = value;
      else if (args[i] == "--calls") options.calls = value;
      else throw std::runtime_error("unknown option " + args[i]);
    }
    print_method("game_rows on one thread over a library made in memory (no network, no files); the measured "
                 "figure is the median of " + std::to_string(options.calls) +
                 " calls after the first, the baseline one pass of the former per-call work (release_label of "
                 "both releases and update_download_size for every installed game)");

    launcher_core::Runtime runtime(1, 1);
    UiChannel<Unit> changed = changed_channel();
    UiChannel<UiRequest> requests = ui_request_channel();
    LibraryParts parts;
    parts.changed = changed.sender;
    parts.ui_requests = requests.sender;
    parts.account = signed_out(std::filesystem::temp_directory_path() / "olvane-bench-rows");
    parts.shipped_catalog.schema = 1;
    parts.shipped_catalog.kind = "catalog";
    parts.shipped_catalog.issued_at = *launcher_core::parse_timestamp("2026-01-01T00:00:00.000Z");
    parts.executor = runtime.executor();
    parts.blocking_pool = &runtime.blocking_pool();
    FastRandom random(11);
    std::vector<std::string> ids;
    for (int g = 0; g < options.games; ++g) {
      char id[32];
      std::snprintf(id, sizeof id, "game-%03d", g);
      CatalogGame game;
      game.id = id;
      game.name = "Game " + std::to_string(g);
      game.tagline = "A game of the rows benchmark";
      game.description = "One of the games of the rows benchmark.\n\nIts second paragraph.";
      game.native = launcher_core::Native{"stable", {Platform::Win32X64}};
      parts.shipped_catalog.games.push_back(game);
      ids.push_back(id);
    }
    auto library = std::make_shared<Library>(std::move(parts));

    // The installed games: the latest release replaces one file in twenty.
    std::vector<std::pair<Release, Release>> pairs;  // installed, latest (the baseline's copies)
    double keep_seconds = 0, store_seconds = 0;
    for (int g = 0; g < options.games; ++g) {
      const bool installed = g < options.installed;
      std::vector<launcher_core::ReleaseFile> files = files_of(installed ? options.files : 20, random);
      Release old_release = test_support::make_release(ids[g], "1.0.0", "2026-02-01T00:00:00Z", files, "stable",
                                                       Platform::Win32X64);
      for (std::size_t f = 0; f < files.size(); f += 20) files[f].sha256 = random_hex(random);
      Release latest = test_support::make_release(ids[g], "1.1.0", "2026-03-01T00:00:00Z", files, "stable",
                                                  Platform::Win32X64);
      std::optional<InstallState> install;
      if (installed) {
        install = InstallState{1, "1.0.0", old_release, *launcher_core::parse_timestamp("2026-02-02T00:00:00.000Z")};
        pairs.emplace_back(old_release, latest);
      }
      // Kept values are made before the lock is taken, and stored with
      // the update size worked out, as the library does.
      const double began = now_seconds();
      KeptRelease kept_latest(std::move(latest));
      KeptInstall kept_install(std::move(install));
      keep_seconds += now_seconds() - began;
      const double storing = now_seconds();
      std::vector<std::pair<std::string, KeptRelease>> releases;
      std::vector<std::pair<std::string, KeptInstall>> installs;
      releases.emplace_back(ids[g], std::move(kept_latest));
      installs.emplace_back(ids[g], std::move(kept_install));
      store_kept(*library, std::move(releases), std::move(installs));
      store_seconds += now_seconds() - storing;
    }

    const std::uint64_t worked_before = sizes_worked_out_by_rows();
    double began = now_seconds();
    std::vector<GameRow> rows = game_rows(*library);
    const double first = now_seconds() - began;
    if (sizes_worked_out_by_rows() != worked_before) throw std::runtime_error("game_rows worked out a size");
    int updates = 0;
    for (const GameRow& row : rows) {
      if (auto* installed = std::get_if<GameStatus::Installed>(&row.status.value); installed && installed->update)
        ++updates;
    }
    if (updates != options.installed) throw std::runtime_error("the rows do not offer every update");
    std::vector<double> calls;
    calls.reserve(static_cast<std::size_t>(options.calls));
    for (int c = 0; c < options.calls; ++c) {
      began = now_seconds();
      rows = game_rows(*library);
      calls.push_back(now_seconds() - began);
    }
    const double per_call = std::max(median(calls), first);

    began = now_seconds();
    std::uint64_t sizes = 0;
    for (const auto& [installed, latest] : pairs) {
      if (launcher_core::release_label(latest) == launcher_core::release_label(installed)) continue;
      const Release copy = latest;  // update_available handed out a copy
      sizes += launcher_core::update_download_size(copy, installed);
    }
    const double baseline = now_seconds() - began;
    if (sizes == 0) throw std::runtime_error("no update sizes");

    char measured[96], base[128], extra[320];
    std::snprintf(measured, sizeof measured, "first call %.3f ms, then %.3f ms", first * 1000, median(calls) * 1000);
    std::snprintf(base, sizeof base, "former per-call work: %.0f ms", baseline * 1000);
    std::snprintf(extra, sizeof extra,
                  "ratio of the slower of the first call and the median; the %d update sizes worked out when "
                  "stored (%.1f ms per installed game, off the lock), none by game_rows; kept values made once per stored "
                  "release or install state: %.0f ms per 100,000-file game, off the lock; slowest call %.3f ms",
                  options.installed, store_seconds * 1000 / std::max(1, options.installed),
                  keep_seconds * 1000 / std::max(1, options.installed) / 2,
                  *std::max_element(calls.begin(), calls.end()) * 1000);
    print_figure({.number = "7",
                  .what = "game_rows, " + std::to_string(options.games) + " games, " +
                          std::to_string(options.installed) + " installed with " + std::to_string(options.files) +
                          " files and an update",
                  .measured = measured,
                  .baseline = base,
                  .ratio = per_call / baseline,
                  .goal = "< 1 ms per call",
                  .goal_limit = {},
                  .met = per_call < 0.001,
                  .extra = extra});
    library.reset();
    runtime.shutdown();
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench_rows: %s\n", error.what());
    return 1;
  }
}
