// The launcher as a whole program against the local release host (and no
// accounts host): its catalog refresh, and its own update from this build's
// version to the next, swapped in at quit and cleaned up at the next start.
#include <gtest/gtest.h>

#include <sys/mount.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "tests/support/launcher_process.h"
#include "tests/support/support.h"
#include "tools/local_host/local_host.h"

namespace {

namespace fs = std::filesystem;
using test_support::eventually;
using test_support::LauncherProcess;
using test_support::file_or_empty;
using test_support::read_file;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }


// Members are built in the order they are declared and destroyed in reverse, so root_ exists
// before host_ takes its path and outlives it. The launcher is a local of each test body, so it
// goes before the folders it runs in.
class WholeLauncher : public ::testing::Test {
 protected:
  fs::path data() const { return home_.path() / "data" / "Olvane Launcher"; }
  fs::path app() const { return app_.path(); }
  fs::path installed() const { return app_.path() / "olvane-launcher"; }

  // Puts a copy of this build's local launcher in the install folder.
  void install_launcher() {
    // The tests run a copy, so a swap replaces this file and leaves the build's own launcher as it
    // was.
    fs::copy_file(OLVANE_LOCAL_LAUNCHER, installed(), fs::copy_options::overwrite_existing);
  }

  // Runs of one test share the home and install folders, so a second start meets what the first
  // left behind.
  std::unique_ptr<LauncherProcess> start() {
    std::map<std::string, std::string> environment = host_.launcher_environment();
    environment["HOME"] = home_.path().string();
    // data() spells out the same folder, so the two must change together.
    environment["XDG_DATA_HOME"] = (home_.path() / "data").string();
    environment["QT_QPA_PLATFORM"] = "offscreen";
    environment["QT_QUICK_BACKEND"] = "software";
    environment["PATH"] = "/usr/bin:/bin";
    environment["no_proxy"] = "127.0.0.1";
    environment["OLVANE_LOG"] = "info,olvane_launcher::self_update=debug";
    // Each run logs to its own file, run-1.log and then run-2.log, so text found in the second
    // run's output can't come from the first.
    const fs::path output = home_.path() / ("run-" + std::to_string(++runs_) + ".log");
    return std::make_unique<LauncherProcess>(installed(), std::vector<std::string>{}, environment, output);
  }

  // Waits for the published update to be staged by the run.
  static bool staged(LauncherProcess& run, const std::string& version) {
    return eventually([&] { return contains(run.output(), "launcher " + version + " is staged"); });
  }

  test_support::TempDir root_{"olvane-local-host"};
  olvane_local_host::LocalHost host_{root_.path()};
  test_support::TempDir home_{"olvane-home"};
  test_support::TempDir app_{"olvane-app"};
  int runs_ = 0;
};

TEST_F(WholeLauncher, RefreshesItsCatalogFromTheReleaseHost) {
  install_launcher();
  auto run = start();
  const fs::path cached = data() / "Cache" / "catalog.json";
  // A refresh that succeeds logs nothing: the cached catalog tells.
  ASSERT_TRUE(eventually([&] { return contains(file_or_empty(cached), host_.host_only_cover()); })) << run->output();
  // Checked before the signal, so that the exit code below belongs to this quit and not to an
  // earlier end.
  EXPECT_TRUE(run->running());
  run->signal(SIGTERM);
  // SIGTERM kills a process that doesn't handle it, so 0 means the launcher took it as a request
  // to quit.
  EXPECT_EQ(run->wait(), 0) << run->output();
  EXPECT_TRUE(contains(run->output(), std::string("Olvane Launcher ") + OLVANE_LOCAL_VERSION)) << run->output();
}

TEST_F(WholeLauncher, SwapsInTheNextVersionAtQuitAndCleansUpAtTheNextStart) {
  host_.publish_launcher(OLVANE_LOCAL_LAUNCHER_NEXT, OLVANE_NEXT_VERSION);
  install_launcher();
  // Read before the first start, because the swap replaces this file.
  const std::string before = read_file(installed());
  const std::string next = read_file(OLVANE_LOCAL_LAUNCHER_NEXT);
  // With two equal builds the comparisons below would pass without any swap.
  ASSERT_NE(before, next);

  auto first = start();
  // The quit can only swap in what is already staged, so the signal has to wait for this.
  ASSERT_TRUE(staged(*first, OLVANE_NEXT_VERSION)) << first->output();
  first->signal(SIGTERM);
  ASSERT_EQ(first->wait(), 0) << first->output();
  EXPECT_EQ(read_file(installed()), next);
  EXPECT_EQ(read_file(app() / ".olvane-launcher.old"), before);
  EXPECT_FALSE(fs::exists(app() / ".olvane-launcher.new"));

  auto second = start();
  // The newline ends the version: without it, 1.0.1 would also match 1.0.10.
  EXPECT_TRUE(eventually([&] {
    return contains(second->output(), std::string("Olvane Launcher ") + OLVANE_NEXT_VERSION + "\n");
  })) << second->output();
  // Polled, since the cleanup happens while the second run is going.
  EXPECT_TRUE(eventually([&] { return !fs::exists(app() / ".olvane-launcher.old"); }));
  // Its first check removes the install that now runs.
  EXPECT_TRUE(eventually([&] { return !fs::exists(data() / "Updates" / "olvane-launcher"); })) << second->output();
  second->signal(SIGTERM);
  EXPECT_EQ(second->wait(), 0) << second->output();
  EXPECT_EQ(read_file(installed()), next);
}

// Makes a folder read-only for the test's life with a bind mount (root
// ignores mode bits).
class ReadOnlyFolder {
 public:
  explicit ReadOnlyFolder(const fs::path& folder) : folder_(folder) {
    // It takes two calls, because the one that creates a bind mount ignores the read-only flag;
    // the remount then sets it. Failure doesn't throw, so callers must ask read_only().
    mounted_ = ::mount(folder_.c_str(), folder_.c_str(), nullptr, MS_BIND, nullptr) == 0;
    if (mounted_)
      read_only_ = ::mount(nullptr, folder_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
  }
  ~ReadOnlyFolder() {
    if (mounted_) ::umount(folder_.c_str());
  }
  bool read_only() const { return read_only_; }

 private:
  fs::path folder_;
  // Kept apart from read_only_: when the bind succeeds and the remount fails, there is still a
  // mount to undo.
  bool mounted_ = false;
  bool read_only_ = false;
};

TEST_F(WholeLauncher, ASwapThatCannotWriteTheInstallFolderLeavesTheOldLauncher) {
  {
    const fs::path trial = home_.path() / "mount trial";
    fs::create_directories(trial);
    // Tried on a spare folder. The temporary is destroyed once the condition is evaluated, so the
    // trial mount is gone before the launcher starts.
    if (!ReadOnlyFolder(trial).read_only()) {
      GTEST_SKIP() << "the install folder is made read-only with a bind mount, which this process may not make "
                      "(it needs root, or the right to mount in its namespace)";
    }
  }
  host_.publish_launcher(OLVANE_LOCAL_LAUNCHER_NEXT, OLVANE_NEXT_VERSION);
  install_launcher();
  const std::string before = read_file(installed());

  auto run = start();
  ASSERT_TRUE(staged(*run, OLVANE_NEXT_VERSION)) << run->output();
  {
    // Locked only after staging, and until the launcher has exited, so the swap at quit meets the
    // read-only folder. The block's end unmounts it, also when an assertion returns early.
    ReadOnlyFolder locked(app());
    ASSERT_TRUE(locked.read_only()) << "a read-only bind mount needs root";
    run->signal(SIGTERM);
    ASSERT_EQ(run->wait(), 0) << run->output();
  }
  // The reason is built from the error code, so it follows the C++ library's own wording.
  EXPECT_TRUE(contains(run->output(), "error olvane_launcher::ui] The launcher could not update itself: " +
                                          std::make_error_code(std::errc::read_only_file_system).message() + "\n"))
      << run->output();
  EXPECT_EQ(read_file(installed()), before);
  EXPECT_FALSE(fs::exists(app() / ".olvane-launcher.new"));
  EXPECT_FALSE(fs::exists(app() / ".olvane-launcher.old"));
}

}  // namespace
