#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "tests/launcher/library/library_fixture.h"
#include "tests/support/fault_server.h"

namespace library_test {

using namespace olvane_launcher;
using launcher_core::Catalog;
using launcher_core::CatalogGame;

namespace {

using launcher_core::ReleaseFile;

Catalog shipped_catalog() { return catalog_of("2026-01-01T00:00:00.000Z", {native_game("keep", "Shipped Keep")}); }

std::string first_name(LibraryFixture& f) {
  auto state = f.library->lock_state();
  return state->catalog.games.empty() ? std::string() : state->catalog.games.front().name;
}

bool offline(LibraryFixture& f) {
  auto state = f.library->lock_state();
  return state->offline;
}

// Runs the start-up load until its first refresh has ended, then stops it
// and waits for its end, so that it never outlives the store, the host or
// the library that the test replaces or drops next.
void start_up(LibraryFixture& f) {
  launcher_core::CancelToken stop;
  std::future<bool> ended =
      boost::asio::co_spawn(boost::asio::make_strand(f.runtime.executor()),
                            launcher_core::with_cancel(stop, load_library(f.library, std::chrono::hours(1))),
                            boost::asio::use_future);
  const bool refreshed = eventually([&] {
    if (!f.library->refreshes.last_start()) return false;
    return !f.library->refreshes.in_flight().has_value();
  });
  stop.fire();
  ASSERT_EQ(ended.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the load did not end";
  ASSERT_TRUE(refreshed);
}

TEST(CatalogRefresh, OfflineFirstThenRefreshedAndCachedThenTheCacheOffline) {
  LibraryFixture f(shipped_catalog());
  // First start with no host: the shipped catalog, and offline.
  start_up(f);
  EXPECT_EQ(first_name(f), "Shipped Keep");
  EXPECT_TRUE(offline(f));
  EXPECT_FALSE(std::filesystem::exists(f.data.path() / "Cache" / "catalog.json"));
  EXPECT_TRUE(std::filesystem::is_directory(f.data.path() / "Cache" / "covers"));

  // The host comes up with a newer catalog and a release.
  Catalog served = catalog_of("2026-05-01T00:00:00.000Z", {native_game("keep", "Served Keep"), native_game("bad")});
  f.put_catalog(served);
  f.put_release(release_of("keep", "1.0", "2026-04-01T00:00:00.000Z", {ReleaseFile{"game", std::string(64, 'a'), 7, true}}));
  // The release of "bad" is signed by a key this launcher does not trust.
  {
    auto stranger = olvane_signer::generate_signing_key();
    write_file(f.host_root.path() / "games/bad/stable/win32-x64.json",
               olvane_signer::sign_document(launcher_core::write_release(release_of("bad", "1.0", "2026-04-01T00:00:00.000Z",
                                                                                      {ReleaseFile{"game", std::string(64, 'b'), 1, true}})),
                                            stranger));
  }
  LogCapture log;
  f.serve();
  f.run(start_refresh(f.library).wait());
  EXPECT_EQ(first_name(f), "Served Keep");
  EXPECT_FALSE(offline(f));
  EXPECT_EQ(read_file(f.data.path() / "Cache" / "catalog.json"), read_file(f.host_root.path() / "catalog.json"));
  EXPECT_FALSE(std::filesystem::exists(f.data.path() / "Cache" / "catalog.tmp"));
  auto rows = game_rows(*f.library);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<GameStatus::Available>(rows[0].status.value));
  auto* bad = std::get_if<GameStatus::Message>(&rows[1].status.value);
  ASSERT_NE(bad, nullptr);  // no Install offer
  EXPECT_EQ(bad->text, "Not available for Windows yet");
  EXPECT_EQ(log.matching("bad release"),
            std::vector<std::string>{"olvane_launcher::library|error|bad release: No key this launcher trusts signed this document"});

  // A later start with the host gone takes the newer cache.
  f.host.reset();
  f.go_offline();
  start_up(f);
  EXPECT_EQ(first_name(f), "Served Keep");
  EXPECT_TRUE(offline(f));
  auto state = f.library->lock_state();
  EXPECT_FALSE(state->releases.contains("keep"));  // never fetched in this run
}

TEST(CatalogRefresh, AnOlderCatalogIsNotTakenAndTheCacheStays) {
  LibraryFixture f(shipped_catalog());
  Catalog newer = catalog_of("2026-06-01T00:00:00.000Z", {native_game("keep", "Newer")});
  f.put_catalog(newer);
  f.serve();
  f.run(start_refresh(f.library).wait());
  const std::string cached = read_file(f.data.path() / "Cache" / "catalog.json");
  // The same instant replaces it again; one millisecond earlier does not.
  f.put_catalog(catalog_of("2026-06-01T00:00:00.000Z", {native_game("keep", "Same instant")}));
  f.run(start_refresh(f.library).wait());
  EXPECT_EQ(first_name(f), "Same instant");
  const std::string same = read_file(f.data.path() / "Cache" / "catalog.json");
  f.put_catalog(catalog_of("2026-05-31T23:59:59.999Z", {native_game("keep", "Older")}));
  f.run(start_refresh(f.library).wait());
  EXPECT_EQ(first_name(f), "Same instant");
  EXPECT_EQ(read_file(f.data.path() / "Cache" / "catalog.json"), same);
  EXPECT_NE(same, cached);

  // At start, a cache no newer than the compiled-in catalog is not used.
  f.host.reset();
  f.go_offline();
  f.build(catalog_of("2026-06-01T00:00:00.000Z", {native_game("keep", "Compiled")}));
  start_up(f);
  EXPECT_EQ(first_name(f), "Compiled");
}

TEST(CatalogRefresh, BrokenCatalogsAndCachesAreSkipped) {
  LibraryFixture f(shipped_catalog());
  // 201 games break a catalog rule.
  std::vector<CatalogGame> many;
  for (int i = 0; i < 201; ++i) many.push_back(native_game("g" + std::to_string(i)));
  f.put_catalog(catalog_of("2026-07-01T00:00:00.000Z", many));
  LogCapture log;
  f.serve();
  f.run(start_refresh(f.library).wait());
  EXPECT_EQ(first_name(f), "Shipped Keep");
  EXPECT_EQ(log.matching("catalog:"),
            std::vector<std::string>{"olvane_launcher::library|error|catalog: The signed catalog is not one this "
                                     "launcher understands: a catalog lists at most 200 games"});
  EXPECT_FALSE(std::filesystem::exists(f.data.path() / "Cache" / "catalog.json"));

  // A cached file above the store's cap is skipped, even when it would be a
  // valid catalog.
  std::string huge = olvane_signer::sign_document(catalog_json(catalog_of("2026-08-01T00:00:00.000Z", {native_game("keep", "Huge")})), f.key);
  huge.append(33'554'433 - huge.size(), ' ');
  write_file(f.data.path() / "Cache" / "catalog.json", huge);
  f.host.reset();
  f.go_offline();
  start_up(f);
  EXPECT_EQ(first_name(f), "Shipped Keep");
}

TEST(CatalogRefresh, ACacheThatCannotBeWrittenKeepsTheNewCatalogInUse) {
  LibraryFixture f(shipped_catalog());
  f.put_catalog(catalog_of("2026-05-01T00:00:00.000Z", {native_game("keep", "Served")}));
  std::filesystem::create_directories(f.data.path() / "Cache" / "catalog.tmp" / "blocked");
  LogCapture log;
  f.serve();
  f.run(start_refresh(f.library).wait());
  EXPECT_EQ(first_name(f), "Served");
  EXPECT_EQ(log.matching((f.data.path() / "Cache" / "catalog.json").string() + ": ").size(), 1u);
}

TEST(CatalogRefresh, OneRunAtATimeAndTheStaleRule) {
  LibraryFixture f(shipped_catalog());
  f.put_catalog(catalog_of("2026-05-01T00:00:00.000Z", {native_game("keep")}));
  f.serve();
  auto now = std::make_shared<std::atomic<long>>(1'000'000);
  {
    LibraryParts parts = f.parts(shipped_catalog());
    parts.recheck_period = LibraryParts{}.recheck_period;
    parts.clock = [now] { return std::chrono::steady_clock::time_point(std::chrono::seconds(now->load())); };
    f.library = std::make_shared<Library>(std::move(parts));
  }
  RefreshHandle first = start_refresh(f.library);
  RefreshHandle second = start_refresh(f.library);
  EXPECT_TRUE(first.same_run(second));
  f.run(second.wait());
  EXPECT_TRUE(first.is_done());
  EXPECT_EQ(f.host->count("/catalog.json"), 1u);

  *now += 299;
  refresh_if_stale(f.library);
  EXPECT_FALSE(f.library->refreshes.in_flight().has_value());
  // At 300 s the check itself starts a run.
  *now += 1;
  refresh_if_stale(f.library);
  ASSERT_TRUE(eventually([&] { return f.host->count("/catalog.json") == 2u; }));
  ASSERT_TRUE(eventually([&] { return !f.library->refreshes.in_flight().has_value(); }));
}

TEST(CatalogRefresh, ANotFoundCatalogStillFetchesReleasesOnline) {
  LibraryFixture f(catalog_of("2026-01-01T00:00:00.000Z",
                              {native_game("keep"), web_game("webby"), [] {
                                 auto g = native_game("linux-only");
                                 g.native->platforms = {launcher_core::Platform::LinuxX64};
                                 return g;
                               }()}));
  f.put_release(release_of("keep", "1.0", "2026-04-01T00:00:00.000Z", {ReleaseFile{"game", std::string(64, 'a'), 7, true}}));
  f.serve();
  f.run(start_refresh(f.library).wait());
  EXPECT_FALSE(offline(f));
  auto state = f.library->lock_state();
  EXPECT_TRUE(state->releases.at("keep").has_value());
  EXPECT_FALSE(state->releases.contains("webby"));
  EXPECT_FALSE(state->releases.at("linux-only").has_value());
  EXPECT_EQ(f.host->count("/games/linux-only/stable/linux-x64.json"), 0u);
}

}  // namespace
}  // namespace library_test

namespace library_test {
namespace {

TEST(CatalogRefresh, ARunThatDiesStillClearsItsSlotAndCompletesItsHandles) {
  // The catalog request never gets an answer; then the run time goes away
  // under the run, as it does when the launcher quits.
  test_support::FaultServer server;
  server.route("/catalog.json", [](const test_support::FaultServer::Request&,
                                   test_support::FaultServer::Connection& connection) { connection.hold(); });
  TempDir data;
  auto runtime = std::make_unique<launcher_core::Runtime>(2, 2);
  auto changed = changed_channel();
  auto requests = ui_request_channel();
  auto store = launcher_core::Store::create(server.url("/"), {}, "olvane-test", runtime->blocking_pool());
  ASSERT_TRUE(store);
  LibraryParts parts;
  parts.cache_dir = data.path() / "Cache";
  parts.store = *store;
  parts.installer = std::make_shared<launcher_core::Installer>(data.path() / "Games", *store, runtime->blocking_pool());
  parts.changed = changed.sender;
  parts.ui_requests = requests.sender;
  parts.shipped_catalog = shipped_catalog();
  parts.executor = runtime->executor();
  parts.blocking_pool = &runtime->blocking_pool();
  auto library = std::make_shared<Library>(std::move(parts));

  RefreshHandle handle = start_refresh(library);
  ASSERT_TRUE(eventually([&] { return server.count("/catalog.json") == 1; }));
  EXPECT_FALSE(handle.is_done());
  // The launcher's stop: the run time's threads, the HTTP client's thread,
  // then the run time with the tasks still waiting.
  runtime->shutdown();
  (*store)->client()->stop();
  runtime.reset();
  EXPECT_TRUE(handle.is_done());
  EXPECT_FALSE(library->refreshes.in_flight().has_value());
}

// Install states come from the game folders with every rule of their
// release checked and what the rows need of it worked out alongside.
TEST(InstallStates, AreReadWithTheirReleaseRulesAndFacts) {
  LibraryFixture f(catalog_of("2026-01-01T00:00:00.000Z",
                              {native_game("keep"), native_game("moss"), native_game("fern"), web_game("web")}));
  std::vector<ReleaseFile> files;
  // More files than one piece of the parallel checks holds.
  for (int i = 0; i < 9000; ++i)
    files.push_back(ReleaseFile{"data/" + std::to_string(i) + ".pak", test_support::sha256_of(std::to_string(i % 2000)),
                                static_cast<std::uint64_t>(i + 1), false});
  files.push_back(ReleaseFile{"game", test_support::sha256_of("game"), 5, false});
  const launcher_core::Release keep = release_of("keep", "1.0", "2026-02-01T00:00:00.000Z", files);
  launcher_core::Release moss = release_of("moss", "1.0", "2026-02-01T00:00:00.000Z", files);
  moss.files[6789].path = "data/../up.pak";  // breaks a path rule deep in the list
  for (const launcher_core::Release* release : {&keep, static_cast<const launcher_core::Release*>(&moss)}) {
    test_support::write_file(f.data.path() / "Games" / release->game / "state.json",
                             launcher_core::install_state_text(install_state_of(*release)));
  }
  f.run(load_install_states(f.library));

  auto state = f.library->lock_state();
  ASSERT_EQ(state->installs.count("keep"), 1u);
  const KeptInstall& kept = state->installs.at("keep");
  ASSERT_TRUE(kept);
  EXPECT_TRUE(kept->release.files.empty());  // what the library needs of them is in the facts
  const ReleaseFacts facts = release_facts(keep);
  EXPECT_EQ(kept.facts().label, facts.label);
  EXPECT_EQ(kept.facts().size, facts.size);
  ASSERT_TRUE(kept.facts().contents);
  EXPECT_EQ(kept.facts().contents->size(), 2001u);
  ASSERT_EQ(state->installs.count("moss"), 1u);
  EXPECT_FALSE(state->installs.at("moss"));
  ASSERT_EQ(state->installs.count("fern"), 1u);
  EXPECT_FALSE(state->installs.at("fern"));
  EXPECT_EQ(state->installs.count("web"), 0u);
}

}  // namespace
}  // namespace library_test
