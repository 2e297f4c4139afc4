// An update against a release host that fails in every way it can (dies in
// the middle of a file, answers garbage, stalls, swaps one object for
// another), and against a disk that fills up. Each ends with the sentence the
// user is shown, the installed version intact and still starting, and
// nothing written outside the game's folder.
#include <filesystem>
#include <functional>
#include <set>

#include <gtest/gtest.h>

#include "core/installer/installer.h"
#include "tests/support/fault_server.h"
#include "tests/support/nginx_host.h"
#include "tests/support/release_host.h"
#include "tests/support/support.h"

namespace launcher_core {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::FaultServer;

using Serve = std::function<void(const FaultServer::Request&, FaultServer::Connection&, std::string_view bytes)>;

// Answers like a static host: the object's bytes, or the asked-for tail of
// them (206) for "Range: bytes=N-".
void serve_whole(const FaultServer::Request& request, FaultServer::Connection& connection, std::string_view bytes) {
  // The prefix "bytes=" is six characters long, and stoull stops at the dash, so "bytes=15000-"
  // gives 15000. For a 30,000-byte object the answer is then "bytes 15000-29999/30000" with the
  // last 15,000 bytes. Text after the dash is not read.
  const auto range = request.header("Range");
  if (range && range->starts_with("bytes=")) {
    const std::size_t from = std::stoull(range->substr(6));
    connection.send(206,
                    {{"Content-Range", "bytes " + std::to_string(from) + "-" + std::to_string(bytes.size() - 1) + "/" +
                                           std::to_string(bytes.size())}},
                    bytes.substr(from));
    return;
  }
  connection.send(200, {}, bytes);
}

// The promised length is independent of what the caller then writes. A fault handler can announce
// 30,000 bytes and send fewer, which leaves the client waiting for the rest.
std::string head_of(std::size_t length) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
}

class FaultTest : public ::testing::Test {
 protected:
  // The v1 files are written under the site folder and described in the release by the same
  // add_file calls. The script's output is compared later in expect_v1_intact, so the two texts
  // must change together. no_proxy "*" keeps requests to the local hosts away from a proxy set in
  // the environment.
  void SetUp() override {
    ::setenv("no_proxy", "*", 1);
    client = *http::Client::create({.user_agent = "OlvaneTest/1", .only_trusted_ca_file = {}});
    launch = "#!/bin/sh\necho moss-1.0.0\nexit 0\n";
    v1 = test_support::make_release("moss", "1.0.0", "2026-01-01T00:00:00Z",
                                    {folder.add_file("bin/moss", launch, true),
                                     folder.add_file("data/a.pak", test_support::pattern_bytes(40'000, 1))});
  }

  // The limits are short because a stalled download is tried three times before the install gives
  // up, and each try has to run into a limit.
  std::shared_ptr<Store> store_at(const std::string& root) {
    return *Store::create(root, {}, client, runtime.blocking_pool(),
                          {.timeout = 5s, .max_bytes = 1 << 20, .download_stall = 1s});
  }
  template <class T>
  T run(Task<T> task) {
    return block_on(runtime.executor(), std::move(task));
  }
  // Progress is dropped and the token is never cancelled, so a failed install comes from the host
  // or the disk.
  StoreResult<InstallState> install(Installer& installer, const Release& release) {
    return run(installer.install(release, [](InstallProgress) {}, CancelToken()));
  }

  // Installs v1 from nginx into `games`; the installed state.
  InstallState install_v1(const fs::path& games) {
    // This host lives only as long as this function and serves the folder that add_file fills. The
    // later update talks to a different host.
    test_support::NginxHost host{dir / "site"};
    Installer installer(games, store_at(host.url()), runtime.blocking_pool(), [](const fs::path&) { return std::nullopt; });
    auto state = install(installer, v1);
    EXPECT_TRUE(state) << state.error();
    return *state;
  }

  // The installed v1 is what state.json names, whole, and it starts; the
  // games folder holds nothing but the game's folder, and that nothing but
  // its state, its one version and its partial downloads.
  void expect_v1_intact(Installer& installer, const InstallState& installed) {
    auto state = run(installer.read_state("moss"));
    // This stops the helper on a mismatch because the lines below dereference the state. It
    // returns from the helper only, and the calling test goes on.
    ASSERT_EQ(state, installed);
    const fs::path version = installer.version_dir(*state);
    for (const auto& file : v1.files)
      EXPECT_EQ(test_support::sha256_of(test_support::read_file(version / file.path)), file.sha256) << file.path;
    // The output goes beside the games folder, not into it, so it neither appears in the listings
    // below nor needs room on a full disk. Removing the old file first keeps an earlier run's
    // output from passing for this one.
    const fs::path said = dir / "launch.txt";
    fs::remove(said);
    EXPECT_EQ(test_support::run_command({installer.installed_file_path(*state)->string()}, said), 0);
    EXPECT_EQ(test_support::read_file(said), "moss-1.0.0\n");

    std::set<std::string> in_root, in_game, in_versions;
    for (const auto& e : fs::directory_iterator(installer.root())) in_root.insert(e.path().filename().string());
    // Some file systems create lost+found at the root of a mount, so it is not counted as
    // something the installer left there.
    if (in_root.count("lost+found")) in_root.erase("lost+found");
    EXPECT_EQ(in_root, (std::set<std::string>{"moss"}));
    for (const auto& e : fs::directory_iterator(installer.root() / "moss")) in_game.insert(e.path().filename().string());
    // Whole sets are compared, so a missing name fails as well as an extra one. The downloads
    // folder has to be there even after an update that was refused before fetching.
    EXPECT_EQ(in_game, (std::set<std::string>{"downloads", "state.json", "versions"}));
    for (const auto& e : fs::directory_iterator(installer.root() / "moss" / "versions"))
      in_versions.insert(e.path().filename().string());
    // A folder left behind by the failed update would show up here as a second name.
    EXPECT_EQ(in_versions, (std::set<std::string>{installed.dir}));
  }

  // Members are built in this order and destroyed in reverse: folder needs dir's path, and the
  // client is released before the runtime.
  Runtime runtime{2, 4};
  test_support::TempDir dir{"olvane-faults"};
  test_support::ReleaseFolder folder{dir / "site"};
  std::shared_ptr<http::Client> client;
  std::string launch;
  Release v1;
};

TEST_F(FaultTest, AFailingReleaseHostLeavesTheInstalledVersion) {
  // The update keeps the launcher and adds two contents of one size; the
  // host misbehaves on the first of them and serves the second properly.
  const std::string bad = test_support::pattern_bytes(30'000, 7);
  // The size equals that of the bad object, so when one is sent in place of the other the length
  // looks right and the content hash has to catch it.
  const std::string good = test_support::pattern_bytes(30'000, 8);
  const Release v2 = test_support::make_release(
      "moss", "1.1.0", "2026-02-01T00:00:00Z",
      {folder.add_file("bin/moss", launch, true), folder.add_file("data/b.pak", bad),
       folder.add_file("data/c.pak", good)});
  // Objects are addressed by hash, and the index follows the order of the list above: 1 is
  // data/b.pak, 2 is data/c.pak.
  const std::string bad_path = test_support::ReleaseFolder::object_uri(v2.files[1].sha256);
  const std::string good_path = test_support::ReleaseFolder::object_uri(v2.files[2].sha256);

  struct Case {
    const char* name;
    Serve serve;
    const char* message;
    StoreErrorKind kind;
  };
  // The handlers ignore the request, including a Range header, so a retry meets the same fault as
  // the first try.
  const std::vector<Case> cases = {
      {"dies in the middle of the file",
       [](auto&, auto& connection, std::string_view bytes) {
         // The head promises 30,000 bytes, 15,000 follow, and then the connection closes.
         connection.write(head_of(bytes.size()) + std::string(bytes.substr(0, bytes.size() / 2)));
         connection.close();
       },
       "The download from 127.0.0.1 stopped", StoreErrorKind::Network},
      {"answers something that is not HTTP",
       [](auto&, auto& connection, std::string_view) {
         connection.write("\x16\x03\x01 garbage\r\n\r\n");
         connection.close();
       },
       "The download from 127.0.0.1 stopped", StoreErrorKind::Network},
      {"answers other bytes of the right length",
       [](auto&, auto& connection, std::string_view bytes) {
         connection.send(200, {}, std::string(bytes.size(), 'x'));
       },
       "A downloaded game file did not match its release", StoreErrorKind::Integrity},
      {"swaps in another object of the same size",
       [&good](auto&, auto& connection, std::string_view) { connection.send(200, {}, good); },
       "A downloaded game file did not match its release", StoreErrorKind::Integrity},
      {"swaps in a larger object",
       [&good](auto&, auto& connection, std::string_view) { connection.send(200, {}, good + good); },
       "A game file is larger than its release says", StoreErrorKind::Integrity},
      {"stalls after the head",
       [](auto&, auto& connection, std::string_view bytes) {
         // After 100 of 30,000 bytes the connection stays open, so no close tells the client that
         // the download is over; a time limit has to.
         connection.write(head_of(bytes.size()) + std::string(bytes.substr(0, 100)));
         connection.hold();
       },
       "The download from 127.0.0.1 stopped", StoreErrorKind::Network},
      {"stalls before answering", [](auto&, auto& connection, std::string_view) { connection.hold(); },
       "The download from 127.0.0.1 stopped", StoreErrorKind::Network},
      {"answers 500", [](auto&, auto& connection, std::string_view) { connection.send(500, {}, "oops"); },
       "127.0.0.1 answered 500 for a game file", StoreErrorKind::Network},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path games = dir / "games";
    const InstallState installed = install_v1(games);
    // A new server for each case starts the request count at zero. Its handlers hold references to
    // c and bad, which outlive it.
    FaultServer server;
    server.route(bad_path, [&](const FaultServer::Request& request, FaultServer::Connection& connection) {
      c.serve(request, connection, bad);
    });
    server.route(good_path, [&](const FaultServer::Request& request, FaultServer::Connection& connection) {
      serve_whole(request, connection, good);
    });
    Installer installer(games, store_at(server.url()), runtime.blocking_pool(), [](const fs::path&) { return std::nullopt; });
    auto result = install(installer, v2);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, c.message);
    EXPECT_EQ(result.error().kind, c.kind);
    // Network and integrity failures are tried three times; the host saw them all.
    EXPECT_EQ(server.count(bad_path), 3u);
    expect_v1_intact(installer, installed);
    // The next case installs v1 again and must start without this one's state or partial
    // downloads.
    fs::remove_all(games);
  }
}

class FullDiskTest : public FaultTest {
 protected:
  void SetUp() override {
    FaultTest::SetUp();
    games = dir / "games";
    fs::create_directories(games);
    // The mount has 1,048,576 bytes: room for v1's 40 KB or so, but not for the update's
    // 2,000,000-byte file. When mounting fails, the skip leaves SetUp with mounted still false, so
    // TearDown does not unmount.
    if (test_support::run_command({"mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", games.string()}, dir / "mount.txt") !=
        0) {
      GTEST_SKIP() << "a 1 MiB tmpfs cannot be mounted here (the test needs root and mount rights): "
                   << test_support::read_file(dir / "mount.txt");
    }
    mounted = true;
  }
  // This runs before the fixture's members are destroyed, so the temporary folder is no longer a
  // mount point when dir goes away.
  void TearDown() override {
    if (mounted) test_support::run_command({"umount", games.string()});
  }

  fs::path games;
  bool mounted = false;
};

TEST_F(FullDiskTest, AnUpdateTooLargeForTheDiskLeavesTheInstalledVersion) {
  const InstallState installed = install_v1(games);
  const Release v2 = test_support::make_release(
      "moss", "1.1.0", "2026-02-01T00:00:00Z",
      {folder.add_file("bin/moss", launch, true),
       folder.add_file("data/big.pak", test_support::pattern_bytes(2'000'000, 9))});
  // It starts after v1 is installed, so its counts cover the update alone.
  test_support::NginxHost host{dir / "site"};

  // The system's free-space answer: the disk check refuses before any fetch.
  {
    Installer installer(games, store_at(host.url()), runtime.blocking_pool());
    auto result = install(installer, v2);
    ASSERT_FALSE(result);
    // 2,000,000 / 1,048,576 is about 1.9, so the message counts in units of 1024. The free amount
    // depends on the file system's own overhead, so only its unit is checked.
    EXPECT_TRUE(result.error().message.starts_with("Not enough disk space: this needs 1.9 MB and "))
        << result.error().message;
    EXPECT_TRUE(result.error().message.ends_with(" KB is free")) << result.error().message;
    EXPECT_EQ(result.error().kind, StoreErrorKind::Files);
    EXPECT_EQ(host.total_requests(), 0u);
    expect_v1_intact(installer, installed);
  }
  // No free-space answer (the check passes): the disk fills up during the
  // download, which is not retried.
  {
    Installer installer(games, store_at(host.url()), runtime.blocking_pool(), [](const fs::path&) { return std::nullopt; });
    auto result = install(installer, v2);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "Could not write the game's files: No space left on device");
    EXPECT_EQ(result.error().kind, StoreErrorKind::Files);
    // One request, against three for a network failure: fetching again would not make room.
    EXPECT_EQ(host.count(test_support::ReleaseFolder::object_uri(v2.files[1].sha256)), 1u);
    expect_v1_intact(installer, installed);
  }
}

}  // namespace
}  // namespace launcher_core
