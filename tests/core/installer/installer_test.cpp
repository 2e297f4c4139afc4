// Install, update, repair, cancel, disk check, tidy and uninstall against a
// real nginx release host.
#include <sys/stat.h>

#include <atomic>
#include <map>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "core/common/format_size.h"
#include "core/installer/folders.h"
#include "core/installer/installer.h"
#include "core/installer/release_files.h"
#include "tests/support/fault_server.h"
#include "tests/support/nginx_host.h"
#include "tests/support/release_host.h"
#include "tests/support/support.h"

namespace launcher_core {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::ReleaseFolder;

// Looks at the owner's execute bit alone. stat() follows links, and a path it cannot read counts
// as not executable, so a missing file fails the comparison in the fresh install test instead of
// stopping it.
bool is_executable(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && (st.st_mode & S_IXUSR) != 0;
}

// GoogleTest builds a new fixture for each test, so request counts, installed files and busy marks
// start from nothing. The pieces form a chain: folder writes release contents under "site", host
// serves that directory, store reads from the host with the folder's key, and installer places
// files under root. Tests that need a misbehaving host keep the folder and root but build another
// store and installer with the two helpers below.
class InstallerTest : public ::testing::Test {
 protected:
  // Both releases list four files but hold three distinct contents, because a.pak and b.pak share
  // their bytes. v2 keeps bin/moss and readme.txt, changes the shared .pak content and is
  // published a month later, so going from v1 to v2 is an update that needs one new content.
  void SetUp() override {
    ::setenv("no_proxy", "*", 1);
    client = *http::Client::create({.user_agent = "OlvaneTest/1", .only_trusted_ca_file = {}});
    store = store_for(host.url());
    installer = installer_for(store);

    // The sizes used in later checks come from here: 14 + 3000 = 3014 bytes for moss, 20000 for
    // the .pak content and 7 for the readme. That makes 23021 bytes to download and 43021 bytes
    // once all four files are placed.
    const std::string moss = "moss launcher " + test_support::pattern_bytes(3000, 1);
    const std::string pak = test_support::pattern_bytes(20000, 2);
    const std::string readme = "read me";
    v1 = test_support::make_release("moss", "1.0.0", "2026-01-01T00:00:00Z",
                                    {folder.add_file("bin/moss", moss), folder.add_file("data/a.pak", pak),
                                     folder.add_file("data/b.pak", pak), folder.add_file("readme.txt", readme)});
    const std::string pak2 = test_support::pattern_bytes(25000, 3);
    v2 = test_support::make_release("moss", "1.1.0", "2026-02-01T00:00:00Z",
                                    {folder.add_file("bin/moss", moss), folder.add_file("data/a.pak", pak2),
                                     folder.add_file("data/b.pak", pak2), folder.add_file("readme.txt", readme)});
  }

  // The trusted key is the folder's whatever the root, so a store on a fault server accepts the
  // same releases as one on the nginx host.
  std::shared_ptr<Store> store_for(const std::string& root) {
    return *Store::create(root, {folder.trusted_key()}, client, runtime.blocking_pool(), {});
  }
  // The query lambda reads free_space when it is called, not when the installer is built, so a
  // test can change the value between two installs. Installers made here share one root and thus
  // see each other's files on disk.
  std::unique_ptr<Installer> installer_for(std::shared_ptr<Store> on) {
    return std::make_unique<Installer>(root, on, runtime.blocking_pool(), [this](const fs::path&) { return free_space; });
  }

  template <class T>
  T run(Task<T> task) {
    // Blocks the test thread until the task has its result, which lets the tests read as plain
    // sequential code.
    return block_on(runtime.executor(), std::move(task));
  }
  StoreResult<InstallState> install(Installer& with, const Release& release, CancelToken token = {}) {
    // Cleared first, so that seen holds the reports of the latest run alone. An empty list after a
    // call therefore means that this call reported nothing.
    seen.clear();
    return run(with.install(release, [this](InstallProgress p) { seen.push_back(p); }, token));
  }
  StoreResult<InstallState> install(const Release& release) { return install(*installer, release); }
  // Calls run_install directly with its last argument true, which makes the run a repair.
  // install() takes the busy mark itself, but run_install leaves that to its caller, so the lock
  // is taken here and held until the result is returned. The check is an EXPECT because ASSERT
  // macros cannot be used in a function that returns a value.
  StoreResult<InstallState> repair(const Release& release) {
    auto lock = installer->lock_game(release.game, install_busy_message);
    EXPECT_TRUE(lock);
    seen.clear();
    return run(installer->run_install(release, [this](InstallProgress p) { seen.push_back(p); }, CancelToken(), true));
  }
  // A missing state and one that is refused both come back as an empty optional, so a test cannot
  // tell them apart through this helper.
  std::optional<InstallState> state_of(const std::string& id) { return run(installer->read_state(id)); }
  fs::path game_folder() const { return root / "moss"; }
  // Sorted because directory iteration has no defined order. A folder that cannot be opened gives
  // an empty list, the same answer as an empty folder.
  std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(folder, ignored)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // Counts by content hash, not by path: a.pak and b.pak give the same count.
  std::size_t requests_for(const ReleaseFile& file) const { return host.count(ReleaseFolder::object_uri(file.sha256)); }

  // Declaration order matters here. Members are built from top to bottom, so dir exists before the
  // folder and host that take paths in it, and destroyed in reverse, so the installer, store and
  // client are gone before the runtime whose pool they were given.
  Runtime runtime{2, 4};
  test_support::TempDir dir;
  test_support::ReleaseFolder folder{dir / "site"};
  test_support::NginxHost host{dir / "site"};
  // Kept apart from "site", so what is installed does not mix with what the host serves.
  fs::path root = dir / "Games";
  std::optional<std::uint64_t> free_space;  // none: the query fails, which passes
  std::shared_ptr<http::Client> client;
  std::shared_ptr<Store> store;
  std::unique_ptr<Installer> installer;
  std::vector<InstallProgress> seen;
  Release v1, v2;
};

TEST_F(InstallerTest, FreshInstallPlacesEveryFileAndRecordsTheState) {
  auto state = install(v1);
  ASSERT_TRUE(state) << state.error();
  const fs::path version = installer->version_dir(*state);
  EXPECT_EQ(version, game_folder() / "versions" / state->dir);
  EXPECT_EQ(state->dir.rfind(release_label(v1) + "-", 0), 0u);
  // The seven extra characters are the dash and a six-character suffix. The suffix lets the same
  // release be installed again beside the folder in use, as a repair does.
  EXPECT_EQ(state->dir.size(), release_label(v1).size() + 7);
  for (const auto& file : v1.files) {
    EXPECT_EQ(test_support::sha256_of(test_support::read_file(version / file.path)), file.sha256) << file.path;
    EXPECT_EQ(is_executable(version / file.path), file.executable) << file.path;
  }
  EXPECT_EQ(*installer->installed_file_path(*state), version / "bin" / "moss");
  EXPECT_EQ(state_of("moss"), state.value());
  EXPECT_EQ(names_in(game_folder()), (std::vector<std::string>{"downloads", "state.json", "versions"}));
  // The folder itself stays after a successful install, but no partial download may be left in it.
  EXPECT_TRUE(names_in(game_folder() / "downloads").empty());

  // The shared content of the two .pak files was fetched once.
  EXPECT_EQ(requests_for(v1.files[1]), 1u);
  // Four files, three requests: bin/moss, the shared .pak content and readme.txt.
  EXPECT_EQ(host.total_requests(), 3u);

  // Progress: Preparing twice, Fetching, bytes and files, then Finishing.
  const std::uint64_t distinct = v1.files[0].size + v1.files[1].size + v1.files[3].size;
  // files[2] is left out of the sum because it repeats files[1]: 3014 + 20000 + 7 = 23021. The
  // file count in the reports is still 4, since files are counted by path and bytes by distinct
  // content.
  ASSERT_GE(seen.size(), 5u);
  // The byte total is still 0 in the first report and stands at its full value from the second on.
  EXPECT_EQ(seen[0], (InstallProgress{0, 0, 0, 4, InstallStage::Preparing}));
  EXPECT_EQ(seen[1], (InstallProgress{0, distinct, 0, 4, InstallStage::Preparing}));
  EXPECT_EQ(seen[2], (InstallProgress{0, distinct, 0, 4, InstallStage::Fetching}));
  EXPECT_EQ(seen.back(), (InstallProgress{distinct, distinct, 4, 4, InstallStage::Finishing}));
  // files_done may not go down from one report to the next, but bytes_done is checked against its
  // upper limit alone, since a download that fails takes its counted bytes back.
  for (std::size_t i = 1; i < seen.size(); ++i) {
    EXPECT_GE(seen[i].files_done, seen[i - 1].files_done);
    EXPECT_LE(seen[i].bytes_done, distinct);
  }
}

TEST_F(InstallerTest, SameReleaseAgainIsNothingToDo) {
  auto first = install(v1);
  ASSERT_TRUE(first);
  // Taken after the first install, so that the comparison below covers the second call alone.
  const std::size_t requests = host.total_requests();
  auto again = install(v1);
  ASSERT_TRUE(again);
  // The states are equal as a whole, including the folder name with its suffix. A reinstall would
  // have produced another suffix.
  EXPECT_EQ(*again, *first);
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(host.total_requests(), requests);
}

TEST_F(InstallerTest, UpdateDownloadsOnlyChangedContents) {
  auto old_state = install(v1);
  ASSERT_TRUE(old_state);
  auto updated = install(v2);
  ASSERT_TRUE(updated) << updated.error();

  // Unchanged contents came from the installed copies, not the host.
  EXPECT_EQ(requests_for(v2.files[0]), 1u);
  // The counts run over both installs, so 1 means that the content was fetched for v1 and not
  // asked for again.
  EXPECT_EQ(requests_for(v2.files[3]), 1u);
  EXPECT_EQ(requests_for(v2.files[1]), 1u);
  // Three requests for v1 and one for the new .pak content, which again serves two files.
  EXPECT_EQ(host.total_requests(), 4u);
  ASSERT_FALSE(seen.empty());
  // update_download_size works from the two releases without looking at the disk, so this holds
  // the advertised size and the size reported by the real run to the same figure.
  EXPECT_EQ(seen[1].bytes_total, update_download_size(v2, v1));
  EXPECT_EQ(seen.back().bytes_done, update_download_size(v2, v1));

  const fs::path version = installer->version_dir(*updated);
  for (const auto& file : v2.files) {
    EXPECT_EQ(test_support::sha256_of(test_support::read_file(version / file.path)), file.sha256) << file.path;
  }
  // The old version folder went with the tidy.
  EXPECT_EQ(names_in(game_folder() / "versions"), std::vector<std::string>{updated->dir});
  EXPECT_EQ(state_of("moss")->release, v2);
}

// Repair does not mend files in place. It builds a new version folder, takes the contents that
// still match from the installed one, fetches the rest and then switches over.
TEST_F(InstallerTest, RepairDownloadsExactlyTheDamagedFile) {
  auto installed = install(v1);
  ASSERT_TRUE(installed);
  const fs::path version = installer->version_dir(*installed);
  // Same length, other bytes.
  std::string damaged = test_support::read_file(version / "readme.txt");
  // The file goes from "read me" to "Xead me" and stays 7 bytes long, so a check of sizes would
  // miss the damage and the content has to be hashed.
  damaged[0] = 'X';
  test_support::write_file(version / "readme.txt", damaged);

  auto repaired = repair(v1);
  ASSERT_TRUE(repaired) << repaired.error();
  // Same release and same label, but a new suffix, so the folder name has to differ.
  EXPECT_NE(repaired->dir, installed->dir);
  // One request from the first install and one from the repair. The two counts below stay at 1
  // because those contents were intact.
  EXPECT_EQ(requests_for(v1.files[3]), 2u);
  EXPECT_EQ(requests_for(v1.files[0]), 1u);
  EXPECT_EQ(requests_for(v1.files[1]), 1u);
  EXPECT_EQ(test_support::read_file(installer->version_dir(*repaired) / "readme.txt"), "read me");
  // bytes_total starts at 0 (all contents installed) and grows by the damaged one.
  EXPECT_EQ(seen[1].bytes_total, 0u);
  // Seven bytes, the size of readme.txt. The total is thus not fixed at the start of a repair, and
  // a reader of the progress must accept that it grows.
  EXPECT_EQ(seen.back().bytes_total, v1.files[3].size);
  EXPECT_EQ(names_in(game_folder() / "versions"), std::vector<std::string>{repaired->dir});
}

TEST_F(InstallerTest, OlderBuildIsRefusedEvenForRepair) {
  ASSERT_TRUE(install(v2));
  Release older = v1;
  // One millisecond before v2's publication time, so the comparison has to keep fractions of a
  // second.
  older.published_at = *parse_timestamp("2026-01-31T23:59:59.999Z");
  for (bool as_repair : {false, true}) {
    auto result = as_repair ? repair(older) : install(older);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), StoreError("That build is older than the one installed", StoreErrorKind::Older));
  }
  // The same instant with another label is an update.
  Release same_time = v1;
  same_time.published_at = *parse_timestamp("2026-02-01T00:00:00.000Z");
  // Accepted although 1.0.0 is a lower version number than 1.1.0: publication time decides what is
  // older, not the version text, and an equal time is not older.
  EXPECT_TRUE(install(same_time));
}

TEST_F(InstallerTest, ASecondOperationOnTheSameGameIsBusy) {
  // The test holds the busy mark itself, standing in for an operation under way, so no timing is
  // involved.
  auto lock = installer->lock_game("moss", install_busy_message);
  ASSERT_TRUE(lock);
  auto second = install(v1);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), StoreError(install_busy_message, StoreErrorKind::Busy));
  // Uninstall shares the mark with install but answers with its own message.
  auto removal = run(installer->uninstall("moss"));
  ASSERT_FALSE(removal);
  EXPECT_EQ(removal.error(), StoreError(uninstall_busy_message, StoreErrorKind::Busy));

  // Another installer (another root) has its own busy marks.
  Installer updates(dir / "Updates", store, runtime.blocking_pool());
  EXPECT_TRUE(updates.lock_game("moss", install_busy_message));
  // Gives the mark back before the lock object goes out of scope, and the install that follows can
  // then take it.
  lock->drop();
  EXPECT_TRUE(install(v1));
}

TEST_F(InstallerTest, CancelledUpdateLeavesThePreviousInstallPlayable) {
  auto installed = install(v1);
  ASSERT_TRUE(installed);
  // A host whose new .pak content never finishes.
  test_support::FaultServer slow;
  const ReleaseFile& stuck = v2.files[1];
  // Promises 25000 bytes, sends the 11 of "first bytes" and then keeps the connection open. The
  // transfer neither ends nor fails, so the cancel alone can stop it.
  slow.route(ReleaseFolder::object_uri(stuck.sha256), [](const auto&, auto& c) {
    c.write("HTTP/1.1 200 OK\r\nContent-Length: 25000\r\n\r\nfirst bytes");
    c.hold();
  });
  // Works on the same root as the first installer but asks the slow host. The slow host has a
  // route for the .pak content alone, because the other contents of v2 come from the installed
  // copies.
  auto cancelling = installer_for(store_for(slow.url("/")));
  CancelToken token;
  // Partial downloads are named by content hash, which is how the test knows the path beforehand.
  const fs::path part = game_folder() / "downloads" / (stuck.sha256 + ".part");
  // Cancel once the first bytes are on disk.
  std::thread firer([part, token] {
    // While the file does not exist, file_size sets the error code and returns the largest
    // possible value. That differs from 11, so the loop keeps waiting.
    std::error_code ignored;
    while (fs::file_size(part, ignored) != 11) std::this_thread::sleep_for(1ms);
    // The lambda holds a copy of the token, and firing the copy cancels the install that was given
    // the original.
    token.fire();
  });
  auto result = install(*cancelling, v2, token);
  // Joined before the first ASSERT, because a failed ASSERT returns from the test and destroying a
  // thread that is still joinable ends the process.
  firer.join();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), StoreError::cancelled());

  // The state still names v1's folder: state.json is switched after the new version is complete,
  // so a cancel before that changes nothing for the player.
  EXPECT_EQ(state_of("moss"), installed.value());
  const auto launch = installer->installed_file_path(*installed);
  ASSERT_TRUE(launch);
  EXPECT_EQ(test_support::sha256_of(test_support::read_file(*launch)), v1.files[0].sha256);
  // No staging folder; the partial download stays for a later resume.
  EXPECT_EQ(names_in(game_folder()), (std::vector<std::string>{"downloads", "state.json", "versions"}));
  EXPECT_EQ(test_support::read_file(part), "first bytes");
  EXPECT_TRUE(installer->lock_game("moss", install_busy_message));
}

TEST_F(InstallerTest, DiskCheckNeedsTheBytesAndTheMargin) {
  std::uint64_t needed = 0;
  // Adds up all four files, 3014 + 20000 + 20000 + 7 = 43021. Unlike the download size, the disk
  // check counts the shared .pak content twice, since it is placed twice.
  for (const auto& file : v1.files) needed += file.size;
  // One byte less than what is required.
  free_space = needed + disk_space_margin - 1;
  auto refused = install(v1);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), StoreError("Not enough disk space: this needs " + format_size(needed) + " and " +
                                            format_size(*free_space) + " is free",
                                        StoreErrorKind::Files));
  // Spells the message out, so that a change in format_size shows up too: 43021 bytes read as 42
  // KB.
  EXPECT_EQ(refused.error().message, "Not enough disk space: this needs 42 KB and 64 MB is free");
  // The refusal comes before anything is asked of the host.
  EXPECT_EQ(host.total_requests(), 0u);
  EXPECT_FALSE(state_of("moss"));

  // Exactly the bytes plus the margin is enough, so the limit itself is allowed.
  free_space = needed + disk_space_margin;
  EXPECT_TRUE(install(v1));
}

TEST_F(InstallerTest, FailedGroupStopsTheOthersBeforeTheOperationEnds) {
  // Three contents held open by the host, and one whose host sends other
  // bytes once the three are being fetched (an Integrity failure: retried,
  // then returned).
  test_support::FaultServer slow;
  std::vector<ReleaseFile> files;
  for (int i = 0; i < 3; ++i) {
    files.push_back(folder.add_file("held" + std::to_string(i), test_support::pattern_bytes(1000, 10 + i)));
    slow.route(ReleaseFolder::object_uri(files.back().sha256), [](const auto&, auto& c) {
      // One byte of 1000 arrives, so each held transfer has progress to take back when it is
      // stopped.
      c.write("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nx");
      c.hold();
    });
  }
  files.push_back(folder.add_file("wrong", "the right content"));
  const std::string wrong_uri = ReleaseFolder::object_uri(files.back().sha256);
  slow.route(wrong_uri, [&slow](const auto&, auto& c) {
    // Waits until the server has seen all four requests, this one included, so the failure comes
    // while the other three are in flight. On the retries the count has already been reached and
    // the answer goes out at once.
    while (slow.requests().size() < 4 && c.pause(1ms)) {
    }
    // Both texts are 17 bytes long. The length fits the release, so the hash is what gives the
    // content away.
    c.send(200, {}, "the wrong content");
  });
  const Release release = test_support::make_release("moss", "3.0.0", "2026-03-01T00:00:00Z", files);
  auto failing = installer_for(store_for(slow.url("/")));
  // These reports go to a guarded list of their own instead of seen, because the test looks for a
  // report that arrives after install has returned, which would come from another thread.
  std::mutex reports_mutex;
  std::vector<InstallProgress> reports;
  auto result = run(failing->install(
      release,
      [&](InstallProgress p) {
        std::lock_guard lock(reports_mutex);
        reports.push_back(p);
      },
      CancelToken()));
  // What the operation had reported when it returned: the other groups had
  // already ended by then, each taking its counted bytes back.
  std::vector<InstallProgress> at_return;
  {
    std::lock_guard lock(reports_mutex);
    at_return = reports;
  }
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), StoreError("A downloaded game file did not match its release", StoreErrorKind::Integrity));
  // The first try and two retries.
  EXPECT_EQ(slow.count(wrong_uri), 3u);
  ASSERT_FALSE(at_return.empty());
  // Bytes of the held and the wrong contents were counted while they arrived. Zero shows that
  // every group had withdrawn its share before the operation returned.
  EXPECT_EQ(at_return.back().bytes_done, 0u);
  // Their transfers were dropped, and nothing runs on: the host sees the
  // hang-ups and no report follows the return.
  const auto give_up = std::chrono::steady_clock::now() + 30s;
  while (slow.hangups() < 3 && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(slow.hangups(), 3);
  {
    std::lock_guard lock(reports_mutex);
    EXPECT_EQ(reports.size(), at_return.size());
  }
  EXPECT_TRUE(failing->lock_game("moss", install_busy_message));
  // No state.json, versions or staging folder is left by a first install that fails.
  EXPECT_EQ(names_in(game_folder()), std::vector<std::string>{"downloads"});
}

TEST_F(InstallerTest, RetriedDownloadResumesAndCountsItsBytesOnce) {
  // The first answer breaks off; the retry resumes with a Range request.
  test_support::FaultServer flaky;
  const std::string bytes = test_support::pattern_bytes(40000, 21);
  const ReleaseFile file = folder.add_file("game.bin", bytes);
  const std::string uri = ReleaseFolder::object_uri(file.sha256);
  flaky.route(uri, [&flaky, &bytes, &uri](const test_support::FaultServer::Request& request, auto& c) {
    // The count includes the request being answered, so it is 1 on the first call.
    if (flaky.count(uri) == 1) {
      // Announces 40000 bytes but closes after 15000, which the client sees as a broken transfer
      // and not as a short file.
      c.write("HTTP/1.1 200 OK\r\nContent-Length: 40000\r\n\r\n" + bytes.substr(0, 15000));
      c.close();
      return;
    }
    // The header reads "bytes=15000-". Dropping the first six characters leaves "15000-", and
    // stoull stops at the dash.
    const std::size_t start = std::stoull(request.header("Range").value().substr(6));
    // For a start of 15000 this gives "bytes 15000-39999/40000". The last position is inclusive,
    // hence 39999.
    c.send(206, {{"Content-Range", "bytes " + std::to_string(start) + "-39999/40000"}},
           std::string_view(bytes).substr(start));
  });
  const Release release = test_support::make_release("moss", "4.0.0", "2026-04-01T00:00:00Z", {file});
  auto retrying = installer_for(store_for(flaky.url("/")));
  auto state = install(*retrying, release);
  ASSERT_TRUE(state) << state.error();
  EXPECT_EQ(flaky.count(uri), 2u);
  EXPECT_EQ(flaky.requests().back().header("Range"), "bytes=15000-");
  EXPECT_EQ(test_support::read_file(retrying->version_dir(*state) / "game.bin"), bytes);
  // 15000 from the first answer and 25000 from the second. Counting the kept part again on the
  // retry would give 55000.
  EXPECT_EQ(seen.back().bytes_done, 40000u);
  EXPECT_EQ(seen.back().bytes_total, 40000u);
  // Looks at the reports along the way as well, where a double count could show and be corrected
  // before the last one.
  for (const auto& p : seen) EXPECT_LE(p.bytes_done, 40000u);
}

// A failed download is tried again after 500 ms, then after 1000 ms more.
TEST_F(InstallerTest, RetriesWaitHalfASecondThenASecond) {
  test_support::FaultServer flaky;
  const std::string bytes = test_support::pattern_bytes(5000, 31);
  const ReleaseFile file = folder.add_file("game.bin", bytes);
  const std::string uri = ReleaseFolder::object_uri(file.sha256);
  std::mutex mutex;
  std::vector<std::chrono::steady_clock::time_point> asked;
  flaky.route(uri, [&](const test_support::FaultServer::Request&, auto& c) {
    std::size_t count = 0;
    {
      // The handler runs on the server's side, apart from the test thread, so the times are
      // guarded.
      std::lock_guard lock(mutex);
      asked.push_back(std::chrono::steady_clock::now());
      count = asked.size();
    }
    // The first two requests fail and the third succeeds, which uses both waits.
    if (count <= 2) {
      c.send(503, {}, "");
    } else {
      c.send(200, {}, bytes);
    }
  });
  const Release release = test_support::make_release("moss", "4.0.0", "2026-04-01T00:00:00Z", {file});
  auto retrying = installer_for(store_for(flaky.url("/")));
  auto state = install(*retrying, release);
  ASSERT_TRUE(state) << state.error();
  std::lock_guard lock(mutex);
  ASSERT_EQ(asked.size(), 3u);
  // Lower bounds alone, since a busy machine can lengthen the gaps but must not shorten them.
  EXPECT_GE(asked[1] - asked[0], 500ms);
  EXPECT_GE(asked[2] - asked[1], 1000ms);
}

// A cancel that comes while a failure is under way wins: install, update and
// repair end with "Cancelled", not with the failure. The token fires once
// the whole (wrong) content has arrived, so the failure found after it is
// the content check's.
TEST_F(InstallerTest, ACancelDuringAFailingFetchEndsAsCancelled) {
  test_support::FaultServer host2;
  const std::string first = test_support::pattern_bytes(6000, 41);
  const std::string second = test_support::pattern_bytes(7000, 42);
  // Both releases use the same path with different contents, so the update cannot take the file
  // from the installed version and has to fetch.
  const ReleaseFile one = folder.add_file("game.bin", first);
  const ReleaseFile two = folder.add_file("game.bin", second);
  // Atomic because the test thread switches it while handlers read it. They look at it for each
  // answer, so one pair of routes serves all three cases.
  std::atomic<bool> serve_wrong{false};
  for (const auto& [file, bytes] : {std::pair{one, first}, std::pair{two, second}}) {
    // Captures bytes by copy, since the loop variable is gone by the time a request arrives.
    host2.route(ReleaseFolder::object_uri(file.sha256), [&serve_wrong, bytes](const auto&, auto& c) {
      // The wrong content has the right length, so the download completes and is counted in full
      // before the hash check rejects it.
      c.send(200, {}, serve_wrong ? std::string(bytes.size(), 'w') : bytes);
    });
  }
  const Release v_one = test_support::make_release("moss", "5.0.0", "2026-05-01T00:00:00Z", {one});
  const Release v_two = test_support::make_release("moss", "5.1.0", "2026-05-02T00:00:00Z", {two});
  auto on_host2 = installer_for(store_for(host2.url("/")));
  auto cancelled_run = [&](const Release& release, std::uint64_t size, bool as_repair) {
    CancelToken token;
    auto fire_when_whole = [token, size](InstallProgress p) {
      // Fires from inside the progress callback, once the counted bytes reach the size of the
      // content. That is after the last byte and before the failure is returned.
      if (p.stage == InstallStage::Fetching && p.bytes_done >= size) token.fire();
    };
    if (!as_repair) return run(on_host2->install(release, fire_when_whole, token));
    // run_install expects its caller to hold the busy mark. It is released when this lambda
    // returns, so the next run can take it.
    auto lock = on_host2->lock_game(release.game, install_busy_message);
    EXPECT_TRUE(lock);
    return run(on_host2->run_install(release, fire_when_whole, token, true));
  };

  serve_wrong = true;
  auto installed = cancelled_run(v_one, first.size(), false);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), StoreError::cancelled()) << installed.error().message;

  serve_wrong = false;
  // The cancelled install above left nothing installed, so a good one is made here for the update
  // to start from.
  ASSERT_TRUE(run(on_host2->install(v_one, [](InstallProgress) {}, CancelToken())));
  serve_wrong = true;
  auto updated = cancelled_run(v_two, second.size(), false);
  ASSERT_FALSE(updated);
  EXPECT_EQ(updated.error(), StoreError::cancelled()) << updated.error().message;

  auto state = run(on_host2->read_state("moss"));
  ASSERT_TRUE(state);
  // Without this the repair would find its one content intact and fetch nothing, and the token
  // would not fire.
  fs::remove(on_host2->version_dir(*state) / "game.bin");
  auto repaired = cancelled_run(v_one, first.size(), true);
  ASSERT_FALSE(repaired);
  EXPECT_EQ(repaired.error(), StoreError::cancelled()) << repaired.error().message;
}

TEST_F(InstallerTest, AtMostFourContentsAreFetchedAtOnce) {
  test_support::FaultServer host6;
  std::mutex mutex;
  int active = 0;
  int most = 0;
  int served = 0;
  std::vector<ReleaseFile> files;
  for (int i = 0; i < 6; ++i) {
    const std::string bytes = test_support::pattern_bytes(500, 30 + i);
    files.push_back(folder.add_file("part" + std::to_string(i), bytes));
    host6.route(ReleaseFolder::object_uri(files.back().sha256), [&, bytes](const auto&, auto& c) {
      {
        std::lock_guard lock(mutex);
        // Records the highest number of answers open at the same moment.
        most = std::max(most, ++active);
      }
      // Hold each answer until as many fetches run as the window allows.
      for (int wait = 0; wait < 2000; ++wait) {
        {
          // The lock lasts for this check alone. Holding it through the pause would keep the other
          // handlers from raising the count.
          std::lock_guard lock(mutex);
          // The target shrinks as answers are done: with up to 2 served it is 4, with 3 served it
          // is 3, and with 5 served it is 1. A fixed target of 4 would leave the last answers
          // waiting out the whole loop.
          if (active >= std::min(4, 6 - served)) break;
        }
        if (!c.pause(1ms)) return;
      }
      {
        // Counted down before the answer is sent. The answer lets the installer start its next
        // fetch, and that one could otherwise be counted together with this one and push the
        // maximum to 5.
        std::lock_guard lock(mutex);
        --active;
        ++served;
      }
      c.send(200, {}, bytes);
    });
  }
  const Release release = test_support::make_release("moss", "5.0.0", "2026-05-01T00:00:00Z", files);
  auto windowed = installer_for(store_for(host6.url("/")));
  auto state = install(*windowed, release);
  ASSERT_TRUE(state) << state.error();
  // An exact match checks both sides: no more than four at once, and really four in parallel.
  EXPECT_EQ(most, 4);
  EXPECT_EQ(served, 6);
}

TEST_F(InstallerTest, UninstallAndTidyNeverFollowLinks) {
  auto installed = install(v1);
  ASSERT_TRUE(installed);
  const fs::path outside = dir / "saves";
  test_support::write_file(outside / "slot1.sav", "precious");
  const fs::path version = installer->version_dir(*installed);
  // Two kinds of link are placed inside the installed version, one to a directory and one to a
  // file, both leading to a save outside the game folder.
  fs::create_directory_symlink(outside, version / "saves");
  fs::create_symlink(outside / "slot1.sav", version / "data" / "slot-link");

  // An old version folder that is a link to somewhere else, and a staging
  // leftover holding a link: the tidy of the update removes the links only.
  fs::create_directory_symlink(outside, game_folder() / "versions" / "0.9.0-0000000000-000000");
  // A folder left by an interrupted install, recognised by its "staging-" prefix.
  fs::create_directories(game_folder() / "staging-old");
  fs::create_directory_symlink(outside, game_folder() / "staging-old" / "escape");
  auto updated = install(v2);
  ASSERT_TRUE(updated) << updated.error();
  EXPECT_EQ(names_in(game_folder() / "versions"), std::vector<std::string>{updated->dir});
  EXPECT_FALSE(fs::exists(game_folder() / "staging-old"));
  // The links are gone but their target is intact. Following a link during the removal would have
  // deleted this file.
  EXPECT_EQ(test_support::read_file(outside / "slot1.sav"), "precious");

  // The update built a fresh version folder without the earlier links, so one is added again for
  // the uninstall.
  fs::create_directory_symlink(outside, installer->version_dir(*updated) / "saves");
  auto removed = run(installer->uninstall("moss"));
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_FALSE(fs::exists(game_folder()));
  EXPECT_EQ(test_support::read_file(outside / "slot1.sav"), "precious");
  EXPECT_FALSE(state_of("moss"));
  // Removing what is not there is success.
  EXPECT_TRUE(run(installer->uninstall("moss")));
}

TEST_F(InstallerTest, ReadStateRefusesEveryBrokenState) {
  auto installed = install(v1);
  ASSERT_TRUE(installed);
  const fs::path file = game_folder() / "state.json";
  const std::string good = test_support::read_file(file);
  // Changes dir in a copy of the real state and writes it with the normal writer, so the text is
  // well formed and the folder name is the one thing to refuse.
  auto with_dir = [&](const std::string& dir) {
    InstallState state = *installed;
    state.dir = dir;
    return install_state_text(state);
  };
  InstallState other_game = *installed;
  other_game.release.game = "fern";
  InstallState schema2 = *installed;
  schema2.schema = 2;
  InstallState no_files = *installed;
  no_files.release.files.clear();
  // Each entry pairs a name for the failure message with the text to write. The dir cases matter
  // most for file safety, because dir becomes part of a path that is later used and tidied.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"empty", ""},
      {"trailing text", good + "x"},
      {"schema 2", install_state_text(schema2)},
      {"another game", install_state_text(other_game)},
      {"backslash", with_dir("a\\b")},
      {"97 characters", with_dir(std::string(97, 'a'))},
      {"dot", with_dir(".")},
      {"dot dot", with_dir("..")},
      {"no files", install_state_text(no_files)},
  };
  for (const auto& [what, text] : refused) {
    test_support::write_file(file, text);
    EXPECT_FALSE(state_of("moss")) << what;
  }
  // Members in another order, extra members and white space around are fine.
  const std::string release_text = write_release(installed->release);
  test_support::write_file(file, "\n {\"installedAt\": \"" + installed->installed_at.text + "\", \"extra\": [1, {}], " +
                                     "\"release\": " + release_text + ", \"dir\": \"" + installed->dir +
                                     "\", \"schema\": 1} \n");
  EXPECT_EQ(state_of("moss"), installed.value());
  fs::remove(file);
  EXPECT_FALSE(state_of("moss"));
  // Not a valid game id, since it has a capital letter. read_state answers that with no state as
  // well.
  EXPECT_FALSE(state_of("Moss"));

  // A ".." state counts as not installed: an install then starts afresh and
  // its tidy cannot reach outside the versions folder.
  test_support::write_file(file, with_dir(".."));
  auto fresh = install(v1);
  ASSERT_TRUE(fresh) << fresh.error();
  // The full 23021 bytes, as for a first install, although v1's folder is still on disk. Without a
  // valid state naming it, its files are not counted as installed.
  EXPECT_EQ(seen[1].bytes_total, v1.files[0].size + v1.files[1].size + v1.files[3].size);
  EXPECT_TRUE(fs::exists(game_folder() / "state.json"));
}

TEST_F(InstallerTest, ALargeStateIsReadOnThePoolAsWritten) {
  // Megabytes of state are parsed and read in pieces on the blocking pool,
  // by one of the pool's own threads and the others.
  auto installed = install(v1);
  ASSERT_TRUE(installed);
  InstallState large = *installed;
  // None of these files exist on disk. Reading a state gives back what is written and does not
  // look for the files it lists.
  for (int i = 0; i < 12000; ++i) {
    large.release.files.push_back({"data/part-" + std::to_string(i) + ".bin",
                                   std::string(64, "0123456789abcdef"[i % 16]), static_cast<std::uint64_t>(i),
                                   i % 7 == 0});
  }
  const fs::path file = game_folder() / "state.json";
  std::string text = install_state_text(large);
  // Makes sure that the text really is over 1 MiB, 1048576 bytes, so the test keeps covering a
  // large state if the format becomes shorter.
  ASSERT_GT(text.size(), std::size_t{1} << 20);
  test_support::write_file(file, text);
  EXPECT_EQ(state_of("moss"), large);
  // A wrong value near the end still refuses the whole state.
  text.replace(text.rfind("\"size\": "), 8, "\"size\": -");
  // The text now differs from the good one by a minus sign before the last size in it. The error
  // is found after nearly everything has been read, and nothing of the entries before it may be
  // returned.
  test_support::write_file(file, text);
  EXPECT_FALSE(state_of("moss"));
}

TEST_F(InstallerTest, GameFolderAndLocks) {
  // 63 characters is the longest id accepted, and the list below starts with 64.
  const std::string longest(63, 'a');
  EXPECT_EQ(*installer->game_dir(longest), root / longest);
  // Too long, empty, a dash at the start, and a capital letter.
  for (const std::string& bad : {std::string(64, 'a'), std::string(), std::string("-moss"), std::string("Moss")}) {
    auto refused = installer->game_dir(bad);
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error(),
              StoreError("game id \"" + bad + "\" is not lowercase letters, digits and dashes", StoreErrorKind::Refused));
  }
  auto first = installer->lock_game("moss", "first");
  ASSERT_TRUE(first);
  // The message belongs to the caller who is turned away, so the text given by the first caller
  // does not appear in the error.
  auto second = installer->lock_game("moss", "the caller's words");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), StoreError("the caller's words", StoreErrorKind::Busy));
  {
    // Moving hands the busy mark to the new object, whose end of scope releases it. The moved-from
    // lock is still alive afterwards and must not keep the game busy.
    GameLock moved = std::move(*first);
  }
  EXPECT_TRUE(installer->lock_game("moss", "again"));
}

// Exactly seven days old stays; any fraction of a second more goes; a change
// time in the future is age zero.
TEST(TidyAge, APartialDownloadIsStaleOnlyPastExactlySevenDays) {
  platform::FileInfo info;
  // The file information is filled in by hand, so the limit can be tested to the nanosecond
  // without a real file or clock.
  info.modified_seconds = 1'800'000'000;
  info.modified_nanoseconds = 250;
  const std::chrono::system_clock::time_point changed{std::chrono::seconds(info.modified_seconds) +
                                                      std::chrono::nanoseconds(info.modified_nanoseconds)};
  // 604800 seconds is 7 × 24 × 3600. The limit itself still counts as fresh.
  EXPECT_FALSE(is_stale_at(info, changed + std::chrono::seconds(604'800)));
  EXPECT_TRUE(is_stale_at(info, changed + std::chrono::seconds(604'800) + std::chrono::nanoseconds(1)));
  EXPECT_FALSE(is_stale_at(info, changed - std::chrono::hours(24 * 365)));

  // Change times at the ends of what a file system can hold do not overflow.
  info.modified_seconds = INT64_MAX;
  // A 64-bit count of nanoseconds spans about 292 years to either side, so these seconds cannot
  // simply be multiplied out. The largest value lies in the future and is age zero, and the
  // smallest is older than any limit.
  EXPECT_FALSE(is_stale_at(info, changed));
  info.modified_seconds = INT64_MIN;
  EXPECT_TRUE(is_stale_at(info, changed));
}

TEST_F(InstallerTest, TidyKeepsWhatIsInUseAndRecentDownloads) {
  const fs::path game = game_folder();
  // Each version holds a subfolder, so removing one has to go down into it.
  for (const char* name : {"keep-me", "old-1", "old-2"}) fs::create_directories(game / "versions" / name / "x");
  fs::create_directories(game / "staging-abc");
  // Differs from a staging folder by its capital S alone and has to stay: the prefix is compared
  // with its case.
  fs::create_directories(game / "Staging-abc");
  test_support::write_file(game / "state.0123456789abcdef.tmp", "{}");
  // Not the name of a state write's temporary file: it stays.
  test_support::write_file(game / "state.0123456789ABCDEF.tmp", "{}");
  // The ages lie ten seconds to either side of 604800, so the time the test itself takes does not
  // carry the recent file over the limit.
  const auto now = fs::file_time_type::clock::now();
  const std::vector<std::pair<std::string, fs::file_time_type>> downloads = {
      {"recent.part", now - std::chrono::seconds(604'790)},
      {"stale.part", now - std::chrono::seconds(604'810)},
      {"future.part", now + std::chrono::hours(24 * 30)},
  };
  for (const auto& [name, time] : downloads) {
    test_support::write_file(game / "downloads" / name, "x");
    fs::last_write_time(game / "downloads" / name, time);
  }
  // The second argument names the version folder to keep, and the others under versions go.
  run(installer->tidy(game, std::string("keep-me")));
  EXPECT_EQ(names_in(game / "versions"), std::vector<std::string>{"keep-me"});
  EXPECT_EQ(names_in(game), (std::vector<std::string>{"Staging-abc", "downloads", "state.0123456789ABCDEF.tmp",
                                                      "versions"}));
  EXPECT_EQ(names_in(game / "downloads"), (std::vector<std::string>{"future.part", "recent.part"}));
  // With no version named, nothing under versions counts as in use.
  run(installer->tidy(game, std::nullopt));
  EXPECT_TRUE(names_in(game / "versions").empty());
}

// One content the host cannot give fails the install; the files already
// fetched stay for the next run, which fetches only the one that failed.
TEST_F(InstallerTest, AFailedInstallKeepsWhatItFetched) {
  std::vector<ReleaseFile> files;
  for (int i = 0; i < 6; ++i) {
    files.push_back(folder.add_file("data/" + std::to_string(i), test_support::pattern_bytes(30'000, 40 + i)));
  }
  const std::string missing = test_support::pattern_bytes(30'000, 49);
  files.push_back(folder.add_file("data/missing", missing));
  // The uri starts with a slash, which is cut off because joining an absolute path would replace
  // the folder's root instead of extending it.
  const fs::path object = folder.root() / ReleaseFolder::object_uri(files.back().sha256).substr(1);
  // The release still lists the content, but nginx now has no file for it and answers 404.
  fs::remove(object);
  const Release release = test_support::make_release("moss", "4.0.0", "2026-04-01T00:00:00Z", files);
  auto failed = install(release);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "127.0.0.1 answered 404 for a game file");

  test_support::write_file(object, missing);
  const std::size_t before = host.total_requests();
  auto installed = install(release);
  ASSERT_TRUE(installed) << installed.error();
  const auto log = host.access_log();
  // One request more than before. The six other contents came from the partial downloads kept by
  // the failed run.
  ASSERT_EQ(log.size(), before + 1);
  EXPECT_EQ(log.back().uri, ReleaseFolder::object_uri(files.back().sha256));
}

// A run killed after state.json was switched, or a failed state write,
// leaves what state.json does not name; the next operation on the game
// (even one with nothing to do) and the tidy at start remove it.
TEST_F(InstallerTest, LeftoversGoAtTheNextOperationAndAtStart) {
  auto installed = install(v1);
  ASSERT_TRUE(installed) << installed.error();
  const fs::path game = game_folder();
  // Leaves one of each kind: a version folder that state.json does not name, a state write cut
  // short, and a staging folder. It is called twice because the first half of the test removes
  // them all.
  auto leave_leftovers = [&] {
    test_support::write_file(game / "versions" / "1.0.0-previous" / "bin" / "moss", "the version replaced");
    test_support::write_file(game / "state.0123456789abcdef.tmp", "{\"schema\":");
    fs::create_directories(game / "staging-1.0.0-abcdef");
  };
  const auto clean = std::vector<std::string>{"downloads", "state.json", "versions"};
  leave_leftovers();
  EXPECT_EQ(install(v1).value(), *installed);  // nothing to do
  EXPECT_EQ(names_in(game), clean);
  EXPECT_EQ(names_in(game / "versions"), std::vector<std::string>{installed->dir});

  leave_leftovers();
  // tidy_all_games takes a shared pointer, so it gets an installer of its own on the same root.
  std::shared_ptr<Installer> shared = installer_for(store);
  // A game whose operation runs is left to that operation.
  {
    // The mark is taken on the same installer that tidies, so the tidy finds the game busy and
    // passes over it.
    auto busy = shared->lock_game("moss", install_busy_message);
    run(tidy_all_games(shared));
    EXPECT_TRUE(fs::exists(game / "state.0123456789abcdef.tmp"));
  }
  // A state.json that does not read may still name the version in use: the
  // tidy at start removes nothing then.
  const std::string state_text = test_support::read_file(game / "state.json");
  // The first 40 characters are JSON cut off in the middle, which does not parse.
  test_support::write_file(game / "state.json", state_text.substr(0, 40));
  run(tidy_all_games(shared));
  EXPECT_TRUE(fs::exists(game / "versions" / installed->dir));
  EXPECT_TRUE(fs::exists(game / "versions" / "1.0.0-previous"));
  // With the state readable again, the tidy knows which version is in use and can remove the rest.
  test_support::write_file(game / "state.json", state_text);

  run(tidy_all_games(shared));
  EXPECT_EQ(names_in(game), clean);
  EXPECT_EQ(names_in(game / "versions"), std::vector<std::string>{installed->dir});
  EXPECT_EQ(state_of("moss"), *installed);
}

// Before a staging folder or an unrecorded version folder goes, its files
// become partial downloads named by their hash, which the next install
// checks and uses instead of fetching; the replaced version's files, stale
// files and links do not.
TEST_F(InstallerTest, TidyKeepsTheFilesOfRemovedFoldersForReuse) {
  const fs::path game = game_folder();
  // Four contents with different bytes, so the hash names in the downloads folder show which of
  // them were kept.
  const std::string staged = test_support::pattern_bytes(5000, 31);
  const std::string unrecorded = test_support::pattern_bytes(6000, 32);
  const std::string replaced = test_support::pattern_bytes(7000, 33);
  const std::string stale = test_support::pattern_bytes(8000, 34);
  test_support::write_file(game / "staging-new" / "data" / "a.pak", staged);
  // The same content under a second name. Both copies lead to one partial download, because the
  // name comes from the hash.
  test_support::write_file(game / "staging-new" / "data" / "copy.pak", staged);
  test_support::write_file(game / "versions" / "unrecorded" / "b.pak", unrecorded);
  test_support::write_file(game / "versions" / "unrecorded" / "old.pak", stale);
  // Eight days old, past the seven-day limit for partial downloads, so keeping it would be of no
  // use.
  fs::last_write_time(game / "versions" / "unrecorded" / "old.pak",
                      fs::file_time_type::clock::now() - std::chrono::hours(24 * 8));
  test_support::write_file(game / "versions" / "previous" / "c.pak", replaced);
  test_support::write_file(game / "versions" / "kept" / "d.pak", "in use");
  // A link inside, and a whole version folder that is a link: nothing
  // outside the game folder is read or moved.
  test_support::write_file(dir / "outside" / "saves.sav", "the player's saves");
  fs::create_directory_symlink(dir / "outside", game / "staging-new" / "linked");
  fs::create_directory_symlink(dir / "outside", game / "versions" / "linked");

  // The second argument is the version in use and the third the one just replaced. Both "previous"
  // and "unrecorded" are removed, but the files of "previous" are not saved for reuse.
  run(installer->tidy(game, std::string("kept"), std::string("previous")));
  EXPECT_EQ(names_in(game), (std::vector<std::string>{"downloads", "versions"}));
  EXPECT_EQ(names_in(game / "versions"), std::vector<std::string>{"kept"});
  std::set<std::string> parts;
  for (const auto& name : names_in(game / "downloads")) parts.insert(name);
  // Two of the four contents remain: the stale one and the replaced one are absent, as is the file
  // behind the links.
  EXPECT_EQ(parts, (std::set<std::string>{test_support::sha256_of(unrecorded) + ".part",
                                          test_support::sha256_of(staged) + ".part"}));
  EXPECT_EQ(test_support::read_file(game / "downloads" / (test_support::sha256_of(staged) + ".part")), staged);
  EXPECT_EQ(test_support::read_file(dir / "outside" / "saves.sav"), "the player's saves");

  // The next install of those contents fetches nothing of them.
  const Release release = test_support::make_release(
      "moss", "5.0.0", "2026-05-01T00:00:00Z",
      {folder.add_file("bin/moss", staged, true), folder.add_file("b.pak", unrecorded)});
  // The staged bytes were found as data/a.pak and are now installed as bin/moss, so reuse depends
  // on the content and not on the path.
  auto installed = install(release);
  ASSERT_TRUE(installed) << installed.error();
  // add_file put both contents on the host, so a fetch would have worked. The zero count shows
  // that the kept files were used instead.
  EXPECT_EQ(host.total_requests(), 0u);
}


struct FileFacts {
  ino_t inode = 0;
  nlink_t links = 0;
  bool executable = false;
  std::string sha256;
};
FileFacts facts_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return {st.st_ino, st.st_nlink, (st.st_mode & S_IXUSR) != 0, test_support::sha256_of(test_support::read_file(path))};
}

// An update takes unchanged files over as links where the volume allows:
// the old version stays whole through a failed and a cancelled update (its
// files' content, program flag and single name), a file whose program flag
// changes is copied, and paths that share one content stay separate files.
TEST_F(InstallerTest, UnchangedFilesAreLinkedAndTheOldVersionStaysWhole) {
  const std::string tool = test_support::pattern_bytes(9000, 51);
  const std::string shared = test_support::pattern_bytes(12000, 52);
  const Release old_release = test_support::make_release(
      "moss", "1.0.0", "2026-01-01T00:00:00Z",
      {folder.add_file("bin/moss", "moss 1", true), folder.add_file("data/shared.pak", shared),
       folder.add_file("bin/tool", tool), folder.add_file("readme.txt", "read me")});
  auto installed = install(old_release);
  ASSERT_TRUE(installed) << installed.error();
  const fs::path old_dir = installer->version_dir(*installed);
  std::map<std::string, FileFacts> before;
  for (const auto& file : old_release.files) before[file.path] = facts_of(old_dir / file.path);

  const std::string missing = test_support::pattern_bytes(20000, 53);
  const Release next = test_support::make_release(
      "moss", "2.0.0", "2026-02-01T00:00:00Z",
      {folder.add_file("bin/moss", "moss 2", true), folder.add_file("data/shared.pak", shared),
       folder.add_file("data/shared-copy.pak", shared), folder.add_file("bin/tool", tool, true),
       folder.add_file("readme.txt", "read me"), folder.add_file("data/new.pak", missing)});
  const fs::path object = folder.root() / ReleaseFolder::object_uri(next.files.back().sha256).substr(1);
  auto old_is_whole = [&] {
    EXPECT_EQ(state_of("moss"), *installed);
    for (const auto& file : old_release.files) {
      const FileFacts now = facts_of(old_dir / file.path);
      EXPECT_EQ(now.inode, before[file.path].inode) << file.path;
      EXPECT_EQ(now.links, 1u) << file.path;
      EXPECT_EQ(now.executable, file.executable) << file.path;
      EXPECT_EQ(now.sha256, file.sha256) << file.path;
    }
    EXPECT_EQ(names_in(game_folder() / "versions"), std::vector<std::string>{installed->dir});
  };

  // Failed: one content is not on the host.
  fs::remove(object);
  auto failed = install(next);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "127.0.0.1 answered 404 for a game file");
  old_is_whole();

  // Cancelled as the last file is placed, when the links are all made.
  test_support::write_file(object, missing);
  CancelToken token;
  const std::size_t total = next.files.size();
  seen.clear();
  auto cancelled = run(installer->install(
      next, [&](InstallProgress p) { if (p.files_done + 1 == total) token.fire(); }, token));
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error(), StoreError::cancelled());
  old_is_whole();

  auto updated = install(next);
  ASSERT_TRUE(updated) << updated.error();
  const fs::path new_dir = installer->version_dir(*updated);
  for (const auto& file : next.files) {
    const FileFacts now = facts_of(new_dir / file.path);
    EXPECT_EQ(now.sha256, file.sha256) << file.path;
    EXPECT_EQ(now.executable, file.executable) << file.path;
    EXPECT_EQ(now.links, 1u) << file.path;  // the old version is gone
  }
  // Linked: the unchanged files with an unchanged flag keep their file.
  EXPECT_EQ(facts_of(new_dir / "readme.txt").inode, before["readme.txt"].inode);
  EXPECT_EQ(facts_of(new_dir / "data/shared.pak").inode, before["data/shared.pak"].inode);
  // Copied: the file that became a program.
  EXPECT_NE(facts_of(new_dir / "bin/tool").inode, before["bin/tool"].inode);
  // Two paths of one content are two files: writing one leaves the other.
  EXPECT_NE(facts_of(new_dir / "data/shared-copy.pak").inode, facts_of(new_dir / "data/shared.pak").inode);
  test_support::write_file(new_dir / "data/shared-copy.pak", "a save");
  EXPECT_EQ(test_support::read_file(new_dir / "data/shared.pak"), shared);
}

}  // namespace
}  // namespace launcher_core
