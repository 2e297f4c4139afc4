// The launcher's own update: the swap files, the swap and its failures, the
// restart, and the check against a real release host (nginx) through the
// real store and installer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "core/installer/installer.h"
#include "core/runtime/runtime.h"
#include "core/store/store.h"
#include "launcher/self_update/self_update.h"
#include "tests/support/nginx_host.h"
#include "tests/support/release_host.h"
#include "tests/support/support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using launcher_core::InstallState;
using launcher_core::Platform;
using olvane_launcher::SelfUpdate;
using olvane_launcher::SelfUpdateParts;
using olvane_launcher::SharedSelfUpdate;
using test_support::eventually;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

// ---- swap files and copies ------------------------------------------------------

TEST(SwapPaths, SitBesideTheExecutableUnderHiddenNames) {
  struct Case {
    fs::path executable;
    fs::path new_copy;
    fs::path old;
  };
  // The expected names are built as folder, dot, file name, suffix. A bare name has no folder, so
  // "./" stands in for it. The byte 0xff is not valid UTF-8 and comes out as U+FFFD, the bytes ef
  // bf bd. A path ending in a slash has an empty file name, which leaves "." + "" + ".new", that
  // is "..new".
  const Case cases[] = {
      {"/apps/olvane-launcher", "/apps/.olvane-launcher.new", "/apps/.olvane-launcher.old"},
      {"/apps/Launcher.exe", "/apps/.Launcher.exe.new", "/apps/.Launcher.exe.old"},
      {"olvane-launcher", "./.olvane-launcher.new", "./.olvane-launcher.old"},
      {"/apps/bad\xff", "/apps/.bad\xef\xbf\xbd.new", "/apps/.bad\xef\xbf\xbd.old"},
      {"/apps/", "/apps/..new", "/apps/..old"},
  };
  for (const Case& c : cases) {
    const auto paths = olvane_launcher::swap_paths(c.executable);
    // Paths compare element by element, so "./.olvane-launcher.new" and ".olvane-launcher.new"
    // would not be equal; the leading "./" is part of what is checked.
    EXPECT_EQ(paths.new_copy, c.new_copy) << c.executable;
    EXPECT_EQ(paths.old, c.old) << c.executable;
  }
}

// One swap name is a folder with content and the other a plain file, so a single call has to clear
// both shapes while leaving the executable between them alone.
TEST(SwapFiles, FilesAndFoldersAreRemovedAndLinksNeverFollowed) {
  TempDir dir;
  const fs::path executable = dir / "olvane-launcher";
  write_file(executable, "running");
  write_file(dir / ".olvane-launcher.new" / "bin" / "launcher", "partial copy");
  write_file(dir / ".olvane-launcher.old", "previous");
  olvane_launcher::remove_swap_files(executable);
  EXPECT_FALSE(fs::exists(dir / ".olvane-launcher.new"));
  EXPECT_FALSE(fs::exists(dir / ".olvane-launcher.old"));
  EXPECT_EQ(read_file(executable), "running");

  // A link in the place is removed as a link; what it names stays.
  write_file(dir / "elsewhere" / "keep", "kept");
  // The link points to a folder with a file in it, so a removal that went through the link would
  // delete "keep" as well.
  fs::create_directory_symlink(dir / "elsewhere", dir / ".olvane-launcher.new");
  olvane_launcher::remove_swap_files(executable);
  // symlink_status looks at the name itself. A plain exists follows the link, and would report a
  // link left dangling as gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / ".olvane-launcher.new")));
  EXPECT_EQ(read_file(dir / "elsewhere" / "keep"), "kept");

  // Nothing there is no error.
  olvane_launcher::remove_swap_files(executable);
}

TEST(CopyRecursively, CopiesTreesAndReplacesFiles) {
  TempDir dir;
  write_file(dir / "from" / "a", "A");
  write_file(dir / "from" / "sub" / "b", "B");
  // The result is true on failure, so EXPECT_FALSE means the copy succeeded. The target folder
  // does not exist before this call, which is why the same call fails the second time.
  EXPECT_FALSE(olvane_launcher::copy_recursively(dir / "from", dir / "to"));
  EXPECT_EQ(read_file(dir / "to" / "a"), "A");
  EXPECT_EQ(read_file(dir / "to" / "sub" / "b"), "B");
  // A folder target that exists is an error.
  EXPECT_TRUE(olvane_launcher::copy_recursively(dir / "from", dir / "to"));
  // A file target is replaced.
  write_file(dir / "file", "old");
  EXPECT_FALSE(olvane_launcher::copy_recursively(dir / "from" / "a", dir / "file"));
  EXPECT_EQ(read_file(dir / "file"), "A");
  EXPECT_TRUE(olvane_launcher::copy_recursively(dir / "missing", dir / "copy"));
}

// ---- the updater over a real store ------------------------------------------------

class SelfUpdateTest : public ::testing::Test {
 protected:
  // The members are already built here, so the host is there to give its URL and the release
  // folder its key. A throw from the constructor makes the test fail before its body runs.
  SelfUpdateTest() {
    auto store = launcher_core::Store::create(host_.url(), {releases_.trusted_key()}, "OlvaneLauncher/test",
                                              runtime_.blocking_pool());
    if (!store) throw std::runtime_error(store.error());
    store_ = *store;
    installer_ = std::make_shared<launcher_core::Installer>(data_.path() / "Updates", store_, runtime_.blocking_pool());
    // The content names the version, so a test can tell which launcher stands at a path by reading
    // the file.
    write_file(executable(), "launcher 0.1.140");
  }

  // A periodic task left running would go on fetching from the stopped host
  // and installing into removed folders while the members go, and its HTTP
  // transfers would end into the run time as it is torn down: stop it and
  // wait for its end first.
  ~SelfUpdateTest() override {
    stop_periodic_.fire();
    // Only start_periodic fills the future; in the other tests it is not valid and there is
    // nothing to wait for.
    if (periodic_.valid() && periodic_.wait_for(60s) != std::future_status::ready) {
      ADD_FAILURE() << "the periodic task did not end";
      // A recorded failure alone would let the destructor carry on and take the members away under
      // the running task, so the process ends here instead.
      std::abort();
    }
  }

  fs::path app() const { return app_.path(); }
  fs::path executable() const { return app_.path() / "olvane-launcher"; }
  fs::path updates() const { return data_.path() / "Updates" / "olvane-launcher"; }

  // Each call gives an updater with nothing staged, over the same installer, store and Updates
  // folder. Making a second one therefore plays the part of a later launcher run that finds what
  // an earlier run installed.
  SharedSelfUpdate make_update(olvane_launcher::SwapOperations swap = olvane_launcher::system_swap_operations()) {
    SelfUpdateParts parts;
    parts.installer = installer_;
    parts.store = store_;
    parts.running = *olvane_launcher::parse_semver("0.1.140");
    // The callback holds a bare pointer to the fixture, so it must not be called after the fixture
    // is gone; the destructor's wait covers the periodic task.
    parts.notify = [this] { ++notices_; };
    parts.executable = executable();
    parts.executor = runtime_.executor();
    // The swap's rename and copy come in as functions, so a test can make a single step fail and
    // pass the others to the system.
    parts.swap = std::move(swap);
    return std::make_shared<SelfUpdate>(std::move(parts));
  }

  // Publishes a launcher release of one file, the new executable.
  launcher_core::Release publish(const std::string& version, const std::string& bytes = "") {
    // Without given bytes the file holds "launcher " and the version: publish("0.1.141") serves
    // "launcher 0.1.141", which tests later look for at the executable's path.
    auto file = releases_.add_file("olvane-launcher", bytes.empty() ? "launcher " + version : bytes, true);
    // The platform is fixed, whatever system the tests run on. It is the same one whose release
    // address the periodic test watches for requests.
    auto release = test_support::make_release("olvane-launcher", version, "2026-12-01T00:00:00Z", {file}, "stable",
                                              Platform::Win32X64);
    releases_.publish(release);
    return release;
  }

  // Starts the periodic task; it runs until the test ends.
  void start_periodic(const SharedSelfUpdate& update, std::chrono::milliseconds period) {
    // use_future turns the end of the coroutine into something the destructor can wait for. Only
    // one task per test fits, since a second call would overwrite the first future.
    periodic_ = boost::asio::co_spawn(boost::asio::make_strand(runtime_.executor()),
                                      olvane_launcher::self_update_task(update, period, stop_periodic_),
                                      boost::asio::use_future);
  }

  // Blocks until the whole check has ended, so the staged version, the notices and the files can
  // be looked at right after it.
  void check(const SharedSelfUpdate& update) {
    launcher_core::block_on(runtime_.executor(), olvane_launcher::check_for_launcher_update(update));
  }

  // Installs a release into Updates the way an earlier run did.
  InstallState install(const launcher_core::Release& release) {
    auto result = launcher_core::block_on(
        runtime_.executor(), installer_->install(release, [](launcher_core::InstallProgress) {}, {}));
    if (!result) throw std::runtime_error(result.error().message);
    return *result;
  }

  // Counts since the host started, so tests compare with an earlier reading. Release documents are
  // not included, only addresses that start with "/objects/".
  std::size_t object_requests() const {
    std::size_t count = 0;
    // rfind with position 0 can match only at the very start, which makes it a prefix test; the
    // comparison adds 1 or 0.
    for (const auto& record : host_.access_log()) count += record.uri.rfind("/objects/", 0) == 0;
    return count;
  }

  // Members are destroyed in reverse order: the store and installer let go first, then the host
  // and the folders, and the runtime they run on last. The served folder must also stay above the
  // release folder and the host, which take its path as they are built.
  launcher_core::Runtime runtime_{2, 2};
  TempDir data_{"olvane-data"};
  TempDir app_{"olvane-app"};
  TempDir served_{"olvane-served"};
  test_support::ReleaseFolder releases_{served_.path()};
  test_support::NginxHost host_{served_.path()};
  std::shared_ptr<launcher_core::Store> store_;
  std::shared_ptr<launcher_core::Installer> installer_;
  // Atomic, so that a runtime thread can raise it while the test's own thread reads it.
  std::atomic<int> notices_{0};
  launcher_core::CancelToken stop_periodic_;
  std::future<void> periodic_;
};

TEST_F(SelfUpdateTest, OnlyANewerPublishedVersionIsInstalledAndStaged) {
  struct Case {
    const char* version;
    bool staged;
  };
  // The running version is 0.1.140. Its own rc.1 orders below it, but 0.1.141-rc.1 is above it
  // because the patch number decides first. 0.1.140+1 counts as newer through the build metadata
  // alone.
  const Case cases[] = {{"0.1.140", false}, {"0.1.139", false},    {"0.1.140-rc.1", false}, {"not.a.version", false},
                        {"0.1.141", true},  {"0.1.141-rc.1", true}, {"0.1.140+1", true}};
  for (const Case& c : cases) {
    // A fresh updater for each case, so a version staged by one case cannot show up in the next.
    auto update = make_update();
    const int notices = notices_;
    // This entry is only a label: the version really published is "1.0", put in after make_release
    // was given a well-formed one.
    if (std::string(c.version) == "not.a.version") {
      // A version the release rules accept but semver does not.
      auto file = releases_.add_file("olvane-launcher", "odd", true);
      auto release = test_support::make_release("olvane-launcher", "0.1.140", "2026-12-01T00:00:00Z", {file},
                                                "stable", Platform::Win32X64);
      release.version = "1.0";
      releases_.publish(release);
    } else {
      publish(c.version);
    }
    check(update);
    EXPECT_EQ(olvane_launcher::staged_update_version(*update),
              c.staged ? std::optional<std::string>(c.version) : std::nullopt)
        << c.version;
    EXPECT_EQ(notices_ - notices, c.staged ? 1 : 0) << c.version;
    // The cases that stage nothing must not have installed anything either. The uninstall that
    // follows has to succeed for them too, with nothing there to remove.
    EXPECT_EQ(fs::exists(updates() / "state.json"), c.staged) << c.version;
    // Leave Updates empty for the next case.
    ASSERT_TRUE(launcher_core::block_on(runtime_.executor(), installer_->uninstall("olvane-launcher"))) << c.version;
  }
}

TEST_F(SelfUpdateTest, TheStagedVersionIsNotFetchedAgainAndANewerOneReplacesIt) {
  auto update = make_update();
  publish("0.1.141");
  check(update);
  ASSERT_EQ(olvane_launcher::staged_update_version(*update), "0.1.141");
  const std::size_t downloads = object_requests();
  EXPECT_EQ(downloads, 1u);
  // The version is already staged, so this check may ask for the release again but must not
  // download its file.
  check(update);
  EXPECT_EQ(object_requests(), downloads);

  publish("0.1.142");
  check(update);
  EXPECT_EQ(olvane_launcher::staged_update_version(*update), "0.1.142");
  // The new release has one file, so the count goes from 1 to 2.
  EXPECT_EQ(object_requests(), downloads + 1);
}

TEST_F(SelfUpdateTest, AnEarlierRunsInstallIsStagedWithoutADownloadOnlyWhenItsFilesCheckOut) {
  const auto release = publish("0.1.141");
  const InstallState installed = install(release);
  const std::size_t downloads = object_requests();

  auto update = make_update();
  check(update);
  EXPECT_EQ(olvane_launcher::staged_update_version(*update), "0.1.141");
  EXPECT_EQ(object_requests(), downloads);

  // The same size, other bytes: the install counts as stale and is fetched
  // again, so the staged copy is the published one.
  const fs::path file = installer_->version_dir(installed) / "olvane-launcher";
  const std::string good = read_file(file);
  fs::remove(file);
  write_file(file, std::string(good.size(), 'x'));
  auto next_run = make_update();
  check(next_run);
  ASSERT_EQ(olvane_launcher::staged_update_version(*next_run), "0.1.141");
  EXPECT_EQ(object_requests(), downloads + 1);
  EXPECT_EQ(read_file(installer_->version_dir(*next_run->staged()) / "olvane-launcher"), good);
}

TEST_F(SelfUpdateTest, AnInstallOfTheRunningVersionIsRemoved) {
  install(publish("0.1.140"));
  ASSERT_TRUE(fs::exists(updates() / "state.json"));
  auto update = make_update();
  check(update);
  // The whole product folder goes, not just its state file.
  EXPECT_FALSE(fs::exists(updates()));
  EXPECT_EQ(olvane_launcher::staged_update_version(*update), std::nullopt);
}

TEST_F(SelfUpdateTest, AFailedFetchStagesNothing) {
  // The host answers this request normally, but the body cannot be read as a release. The check
  // has to end without throwing and leave nothing behind.
  releases_.publish_text("olvane-launcher", "stable", Platform::Win32X64, "not an envelope");
  auto update = make_update();
  check(update);
  EXPECT_EQ(olvane_launcher::staged_update_version(*update), std::nullopt);
  EXPECT_FALSE(fs::exists(updates()));
}

TEST_F(SelfUpdateTest, ThePeriodicTaskFindsAReleasePublishedLater) {
  auto update = make_update();
  start_periodic(update, 20ms);
  // Two requests show that the task has gone round at least once while nothing was published. The
  // release put out next can then only be found by a later round, not by the first look.
  EXPECT_TRUE(eventually([this] { return host_.count(test_support::ReleaseFolder::release_uri(
                                             "olvane-launcher", "stable", Platform::Win32X64)) >= 2; }));
  publish("0.1.141");
  EXPECT_TRUE(eventually([&] { return olvane_launcher::staged_update_version(*update).has_value(); }));
}

// ---- applying ---------------------------------------------------------------------

TEST_F(SelfUpdateTest, ApplySwapsTheStagedLauncherIn) {
  auto update = make_update();
  EXPECT_EQ(olvane_launcher::apply_staged_update(*update).error(), "No launcher update is ready");

  publish("0.1.141");
  check(update);
  // A leftover of an earlier swap is cleared first.
  write_file(app() / ".olvane-launcher.new" / "junk", "junk");
  {
    auto busy = update->work_lock().try_acquire();
    ASSERT_TRUE(busy.has_value());
    EXPECT_EQ(olvane_launcher::apply_staged_update(*update).error(),
              "A newer launcher update is still being got ready: try again in a moment");
    EXPECT_EQ(read_file(executable()), "launcher 0.1.140");
  }
  auto applied = olvane_launcher::apply_staged_update(*update);
  ASSERT_TRUE(applied.has_value()) << applied.error();
  EXPECT_EQ(*applied, executable());
  EXPECT_EQ(read_file(executable()), "launcher 0.1.141");
  EXPECT_EQ(read_file(app() / ".olvane-launcher.old"), "launcher 0.1.140");
  EXPECT_FALSE(fs::exists(app() / ".olvane-launcher.new"));
  EXPECT_EQ(olvane_launcher::staged_update_version(*update), std::nullopt);
  EXPECT_TRUE(fs::exists(updates() / "state.json"));  // the install stays
  EXPECT_EQ(olvane_launcher::apply_staged_update(*update).error(), "No launcher update is ready");
}

TEST_F(SelfUpdateTest, AFailedSwapPutsTheOldLauncherBack) {
  publish("0.1.141");
  const std::string prefix = "The launcher could not update itself: ";
  const auto refused = std::make_error_code(std::errc::read_only_file_system);
  const auto system = olvane_launcher::system_swap_operations();
  struct Case {
    const char* name;
    bool fail_rename_back;
    bool fail_copy_back;
    std::string message;
  };
  // In all three cases moving the new copy into place is refused. The first case then renames the
  // old launcher back. In the second that rename is refused too and a copy does it, and the
  // message still names only the first failure. In the third both ways back fail, and the message
  // carries both reasons.
  const Case cases[] = {
      {"rename back", false, false, prefix + refused.message()},
      {"copy back", true, false, prefix + refused.message()},
      {"nothing back", true, true,
       prefix + refused.message() + "; putting the old launcher back failed too: " +
           std::make_error_code(std::errc::no_space_on_device).message()},
  };
  for (const Case& c : cases) {
    // Only the executable is reset between cases. The hidden copies left by the case before stay,
    // so the next apply also has to clear them.
    write_file(executable(), "launcher 0.1.140");
    olvane_launcher::SwapOperations swap = system;
    const fs::path exe = executable();
    const fs::path old = app() / ".olvane-launcher.old";
    // The source tells apart the two renames that end at the executable: from .old it is the way
    // back, from anywhere else the new copy going in. Moving the running launcher aside to .old
    // matches neither and really happens.
    swap.rename = [&c, &system, &refused, exe, old](const fs::path& from, const fs::path& to) -> std::error_code {
      if (to == exe && from != old) return refused;                         // the new copy into place
      if (to == exe && from == old && c.fail_rename_back) return refused;  // the old one back
      return system.rename(from, to);
    };
    // Only the copy from .old back to the executable can fail; copying the staged files to .new
    // goes to the system.
    swap.copy = [&c, &system, exe, old](const fs::path& from, const fs::path& to) -> std::error_code {
      if (from == old && to == exe && c.fail_copy_back) return std::make_error_code(std::errc::no_space_on_device);
      return system.copy(from, to);
    };
    auto update = make_update(swap);
    check(update);
    auto applied = olvane_launcher::apply_staged_update(*update);
    ASSERT_FALSE(applied.has_value()) << c.name;
    EXPECT_EQ(applied.error(), c.message) << c.name;
    // A failed swap keeps the update staged, so it can be tried again.
    EXPECT_EQ(olvane_launcher::staged_update_version(*update), "0.1.141") << c.name;
    // With both ways back refused nothing stands at the executable's path, and the old launcher
    // survives only under its .old name.
    if (c.fail_copy_back) {
      EXPECT_FALSE(fs::exists(executable())) << c.name;
      EXPECT_EQ(read_file(old), "launcher 0.1.140") << c.name;
    } else {
      EXPECT_EQ(read_file(executable()), "launcher 0.1.140") << c.name;
    }
    EXPECT_EQ(read_file(app() / ".olvane-launcher.new"), "launcher 0.1.141") << c.name;
  }

  // A later apply clears the leftovers first and succeeds.
  write_file(executable(), "launcher 0.1.140");
  auto update = make_update();
  check(update);
  ASSERT_TRUE(olvane_launcher::apply_staged_update(*update).has_value());
  EXPECT_EQ(read_file(executable()), "launcher 0.1.141");
  EXPECT_EQ(read_file(app() / ".olvane-launcher.old"), "launcher 0.1.140");
}

TEST_F(SelfUpdateTest, ApplyRefusesAnUpdateOfAnotherShapeOrWithoutTheExecutablesPath) {
  publish("0.1.141");
  auto update = make_update();
  check(update);
  InstallState staged = *update->staged();
  // The launch target a folder, the executable a file.
  const fs::path target = installer_->version_dir(staged) / "olvane-launcher";
  fs::remove(target);
  fs::create_directories(target / "inside");
  EXPECT_EQ(olvane_launcher::apply_staged_update(*update).error(),
            "This launcher is not installed the way its update is: download it again");
  EXPECT_EQ(read_file(executable()), "launcher 0.1.140");
  EXPECT_FALSE(fs::exists(app() / ".olvane-launcher.new"));

  SelfUpdateParts parts;
  parts.installer = installer_;
  parts.store = store_;
  parts.executor = runtime_.executor();
  parts.executable_error = "No such file or directory";
  auto nowhere = std::make_shared<SelfUpdate>(std::move(parts));
  olvane_launcher::set_staged_update(*nowhere, staged);
  EXPECT_EQ(olvane_launcher::apply_staged_update(*nowhere).error(),
            "Could not find the launcher's files: No such file or directory");
  EXPECT_EQ(olvane_launcher::staged_update_version(*nowhere), "0.1.141");
}

TEST_F(SelfUpdateTest, RestartStartsTheNewLauncherWithTheAfterUpdateFlagThenQuits) {
  const fs::path record = app() / "started.txt";
  // The new launcher is a shell script that writes its own path and its arguments to a file, which
  // shows both what was started and how.
  publish("0.1.141", "#!/bin/sh\necho \"$0 $*\" > '" + record.string() + "'\n");
  auto update = make_update();
  check(update);
  int quits = 0;
  auto restarted = olvane_launcher::restart_into_update(*update, [&quits] { ++quits; });
  ASSERT_TRUE(restarted.has_value()) << restarted.error();
  EXPECT_EQ(quits, 1);
  // The script runs in its own process, and the shell creates the file before echo writes to it.
  // Waiting for the line's end avoids reading it while still empty.
  ASSERT_TRUE(eventually([&] { return fs::exists(record) && read_file(record).find('\n') != std::string::npos; }));
  EXPECT_EQ(read_file(record), executable().string() + " --after-update\n");
  // Nothing is staged any more, so the quit hook applies nothing again.
  EXPECT_EQ(olvane_launcher::apply_staged_update(*update).error(), "No launcher update is ready");
}

TEST_F(SelfUpdateTest, ARestartThatCannotStartKeepsTheSwapAndDoesNotQuit) {
  // The bytes are neither an executable format nor a script with "#!", so the swap succeeds and
  // only the start fails.
  publish("0.1.141", "not a program");
  auto update = make_update();
  check(update);
  int quits = 0;
  auto restarted = olvane_launcher::restart_into_update(*update, [&quits] { ++quits; });
  ASSERT_FALSE(restarted.has_value());
  EXPECT_FALSE(restarted.error().empty());
  EXPECT_EQ(restarted.error().find("launcher"), std::string::npos) << restarted.error();  // the system's text alone
  EXPECT_EQ(quits, 0);
  // The swap is not undone: the new file stays in place although it could not be started.
  EXPECT_EQ(read_file(executable()), "not a program");
}

}  // namespace
