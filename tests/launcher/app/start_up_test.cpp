// The start of a run against the local release host, with no accounts host:
// every shared object is built, the three start-up tasks run, and nothing
// waits for the network.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "core/hash/hash.h"
#include "launcher/app/start_up.h"
#include "launcher/shipped/shipped.h"
#include "tests/support/fault_server.h"
#include "tests/support/release_host.h"
#include "tests/support/support.h"
#include "tools/local_host/local_host.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using olvane_launcher::LauncherSettings;
using test_support::eventually;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

class StartUp : public ::testing::Test {
 protected:
  LauncherSettings settings() const {
    return LauncherSettings{"0.1.140", host_.release_root(),
                            "http://127.0.0.1:" + std::to_string(test_support::closed_port()),
                            read_file(host_.key_pem()), host_.key_id()};
  }

  std::optional<olvane_launcher::StartedLauncher> start(const LauncherSettings& given) {
    olvane_launcher::StartOptions options;
    options.executable = app_ / "olvane-launcher";
    auto show = olvane_launcher::show_channel();
    return olvane_launcher::start_launcher(given, data_.path(), std::move(show.receiver), options);
  }

  TempDir root_{"olvane-local-host"};
  olvane_local_host::LocalHost host_{root_.path()};
  TempDir data_{"olvane-data"};
  TempDir app_{"olvane-app"};
};

TEST_F(StartUp, BuildsEverySharedObjectAndRunsTheStartUpTasks) {
  write_file(app_ / "olvane-launcher", "launcher 0.1.140");
  write_file(app_ / ".olvane-launcher.new" / "olvane-launcher", "a copy an earlier swap left");
  write_file(app_ / ".olvane-launcher.old", "the launcher before");
  write_file(root_ / "next-launcher", "launcher 0.1.141");
  host_.publish_launcher(root_ / "next-launcher", "0.1.141");

  auto started = start(settings());
  ASSERT_TRUE(started.has_value());
  // The leftovers of an earlier update are gone before anything else runs.
  EXPECT_FALSE(fs::exists(app_ / ".olvane-launcher.new"));
  EXPECT_FALSE(fs::exists(app_ / ".olvane-launcher.old"));

  // The library starts with the shipped catalog and holds the five shipped
  // covers by hash.
  auto& library = *started->library;
  EXPECT_EQ(library.shipped_covers.size(), 5u);
  for (const char* path : {"covers/glimmer-keep.jpg", "covers/tallowreach.jpg", "covers/ember-drift.jpg",
                           "covers/moss-lane.jpg", "covers/quenmire.jpg"}) {
    auto bytes = olvane_launcher::shipped_cover(path);
    EXPECT_EQ(library.shipped_covers.count(launcher_core::sha256_hex(*bytes)), 1u) << path;
  }
  EXPECT_EQ(library.cache_dir, data_.path() / "Cache");
  EXPECT_EQ(started->account->data_folder, data_.path());
  EXPECT_EQ(started->launch.data_folder, data_.path());
  // The release store and the accounts client share one HTTP client: one
  // connection pool and one transfer thread.
  ASSERT_TRUE(started->http_client);
  EXPECT_EQ(library.store->client(), started->http_client);
  EXPECT_EQ(started->account->accounts.http(), started->http_client);

  // The catalog refresh ran: the host's catalog is cached, and it names a
  // cover that only the host has.
  const fs::path cached = data_.path() / "Cache" / "catalog.json";
  ASSERT_TRUE(eventually([&] { return fs::exists(cached); }));
  EXPECT_NE(read_file(cached).find(host_.host_only_cover()), std::string::npos);
  auto cover = launcher_core::block_on(started->runtime->executor(),
                                       olvane_launcher::load_cover(started->library, host_.host_only_cover()));
  ASSERT_TRUE(cover.has_value());
  EXPECT_EQ(launcher_core::sha256_hex(*cover->bytes), host_.host_only_cover());
  EXPECT_EQ(host_.nginx().count(test_support::ReleaseFolder::object_uri(host_.host_only_cover())), 1u);

  // The update check ran at once and staged the published launcher.
  ASSERT_TRUE(eventually([&] { return olvane_launcher::staged_update_version(*started->self_update).has_value(); }));
  EXPECT_EQ(olvane_launcher::staged_update_version(*started->self_update), "0.1.141");
  EXPECT_TRUE(fs::exists(data_.path() / "Updates" / "olvane-launcher" / "state.json"));

  // Every holder posts on the one changed channel the UI reads.
  EXPECT_TRUE(eventually([&] { return started->launch.changed_rx.try_receive().has_value(); }));

  started->runtime->shutdown();
}

TEST_F(StartUp, TheStopWithRequestsStillInFlightLeavesNothingBehind) {
  // The host answers neither the catalog nor the launcher release, so both
  // requests are still in flight when the run stops.
  test_support::FaultServer server;
  const std::string release = test_support::ReleaseFolder::release_uri("olvane-launcher", "stable",
                                                                       launcher_core::Platform::Win32X64);
  auto hold = [](const test_support::FaultServer::Request&, test_support::FaultServer::Connection& connection) {
    connection.hold();
  };
  server.route("/catalog.json", hold);
  server.route(release, hold);
  LauncherSettings given = settings();
  given.release_root = server.url("/");
  auto started = start(given);
  ASSERT_TRUE(started.has_value());
  ASSERT_TRUE(eventually([&] { return server.count("/catalog.json") == 1 && server.count(release) == 1; }));

  olvane_launcher::stop_run(started->runtime, started->http_client);
  // The last holder of the run time drops its waiting tasks, which end
  // nothing into it any more (a sanitizer build reports what would).
  started.reset();
  EXPECT_EQ(server.count(release), 1u);
}

TEST_F(StartUp, EndsWhenTheAccountsClientCannotBeBuilt) {
  LauncherSettings broken = settings();
  broken.accounts_root = "not a url";
  EXPECT_FALSE(start(broken).has_value());
  EXPECT_FALSE(fs::exists(data_.path() / "Cache"));
}

TEST(UserAgent, NamesTheVersion) {
  EXPECT_EQ(olvane_launcher::user_agent(LauncherSettings{"0.1.140", "", "", "", ""}), "OlvaneLauncher/0.1.140");
}

}  // namespace
