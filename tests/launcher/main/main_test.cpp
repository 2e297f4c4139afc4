// The launcher's start, single instance and stop, run as real processes.
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include <sys/mount.h>

#include <gtest/gtest.h>

#include "olvane/build_config.h"
#include "platform/file_lock.h"
#include "platform/loopback.h"
#include "tests/support/launcher_process.h"
#include "tests/support/support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::eventually;
using test_support::LauncherProcess;

const std::string first_line =
    std::string("info olvane_launcher] Olvane Launcher ") + launcher_core::build_version + "\n";

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

std::size_t lines_in(const std::string& text) { return count_of(text, "\n"); }

class Launcher : public ::testing::Test {
 protected:
  fs::path data() const { return home_.path() / "data" / "Olvane Launcher"; }
  fs::path lock_path() const { return data() / "instance.lock"; }
  fs::path port_path() const { return data() / "instance.port"; }

  std::unique_ptr<LauncherProcess> start(std::vector<std::string> arguments = {},
                                         std::map<std::string, std::string> changes = {}) {
    auto environment = test_support::launcher_environment(home_.path());
    for (auto& [name, value] : changes) environment[name] = value;
    const fs::path output = home_.path() / ("run-" + std::to_string(++runs_) + ".log");
    return std::make_unique<LauncherProcess>(OLVANE_LAUNCHER_EXE, std::move(arguments), environment, output);
  }

  // Waits until the launcher takes the system's quit requests itself.
  static bool handles_quit_requests(const LauncherProcess& launcher) {
    return eventually([&launcher] {
      const std::string status = test_support::file_or_empty("/proc/" + std::to_string(launcher.pid()) + "/status");
      const std::size_t at = status.find("SigCgt:\t");
      if (at == std::string::npos) return false;
      const unsigned long long caught = std::stoull(status.substr(at + 8, 16), nullptr, 16);
      const unsigned long long wanted = (1ull << (SIGTERM - 1)) | (1ull << (SIGINT - 1)) | (1ull << (SIGHUP - 1));
      return (caught & wanted) == wanted;
    });
  }

  // Waits until the launcher has written its port (it listens from then on).
  bool listening() {
    return eventually([this] {
      const std::string text = test_support::file_or_empty(port_path());
      return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
    });
  }

  // Holds the single-instance lock the way a running launcher does.
  platform::LockFile hold_lock() {
    fs::create_directories(data());
    std::error_code error;
    platform::LockFile lock = platform::LockFile::open(lock_path(), error);
    EXPECT_FALSE(error);
    EXPECT_EQ(lock.try_lock(error), platform::LockFile::TryLock::taken);
    return lock;
  }

  test_support::TempDir home_{"olvane-main"};
  int runs_ = 0;
};

TEST_F(Launcher, SecondStartWakesTheFirstAndExits) {
  auto first = start();
  ASSERT_TRUE(listening()) << first->output();
  EXPECT_EQ(fs::file_size(lock_path()), 0u);
  const std::string port = test_support::file_or_empty(port_path());
  struct stat info {};
  ASSERT_EQ(::stat(data().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  auto second = start();
  EXPECT_EQ(second->wait(), 0) << second->output();
  // It logged its first line and nothing else, and changed no file.
  EXPECT_EQ(second->output().substr(26), first_line);
  EXPECT_EQ(lines_in(second->output()), 1u) << second->output();
  EXPECT_EQ(test_support::file_or_empty(port_path()), port);
  EXPECT_EQ(fs::file_size(lock_path()), 0u);
  EXPECT_TRUE(first->running());
  // The first brought its window forward: on the offscreen platform, raising
  // a window leaves this notice (and opening one does not).
  EXPECT_TRUE(eventually([&first] { return first->output().find("does not support raise()") != std::string::npos; }))
      << first->output();

  // The first quits normally and lets go of the lock; both files stay.
  ASSERT_TRUE(handles_quit_requests(*first));
  first->signal(SIGTERM);
  EXPECT_EQ(first->wait(), 0) << first->output();
  EXPECT_NE(first->output().find(first_line), std::string::npos) << first->output();
  EXPECT_TRUE(fs::exists(port_path()));
  platform::LockFile lock = hold_lock();
  EXPECT_TRUE(lock.is_open());
}

TEST_F(Launcher, UnansweredHandOverWarnsAndExitsAfterAllTries) {
  platform::LockFile lock = hold_lock();
  // A port that stays bound and never answers.
  std::ofstream(port_path()) << test_support::closed_port();

  const auto begin = std::chrono::steady_clock::now();
  auto second = start();
  EXPECT_EQ(second->wait(), 0) << second->output();
  const auto took = std::chrono::steady_clock::now() - begin;
  const std::string output = second->output();
  EXPECT_EQ(count_of(output, "warning olvane_launcher::instance] the launcher already running did not answer\n"), 1u)
      << output;
  EXPECT_EQ(lines_in(output), 2u) << output;
  // Twenty tries, each followed by its 100 ms pause.
  EXPECT_GE(took, 2000ms);
}

TEST_F(Launcher, AfterUpdateWaitsForTheLockAndTakesItOnRelease) {
  std::optional<platform::LockFile> lock = hold_lock();
  auto next = start({"--after-update"});
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(next->running()) << next->output();
  EXPECT_FALSE(fs::exists(port_path())) << "it must not have taken the lock yet";

  const auto released = std::chrono::steady_clock::now();
  lock.reset();
  ASSERT_TRUE(listening()) << next->output();
  const auto delay = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - released);
  RecordProperty("lock_takeover_ms", static_cast<int>(delay.count()));
  std::printf("lock taken over %lld ms after its release\n", static_cast<long long>(delay.count()));
  // It tries again every 100 ms: the take-over comes soon after the release,
  // far from the 30 s it would wait for without those tries (the bound leaves
  // room for a loaded machine).
  EXPECT_LT(delay, std::chrono::seconds(10));

  ASSERT_TRUE(handles_quit_requests(*next));
  next->signal(SIGTERM);
  EXPECT_EQ(next->wait(), 0) << next->output();
}

TEST_F(Launcher, OnlyTheExactFlagWaitsForTheLock) {
  platform::LockFile lock = hold_lock();
  // Not the flag: it hands over at once (to nobody) instead of waiting 30 s.
  auto next = start({"--After-Update", "--after-update=1"});
  EXPECT_EQ(next->wait(10s), 0) << next->output();
  EXPECT_NE(next->output().find("did not answer"), std::string::npos);
}

TEST_F(Launcher, QuitRequestsOfTheSystemEndTheRunNormally) {
  for (int number : {SIGTERM, SIGINT, SIGHUP}) {
    auto launcher = start();
    ASSERT_TRUE(listening()) << launcher->output();
    ASSERT_TRUE(handles_quit_requests(*launcher));
    launcher->signal(number);
    EXPECT_EQ(launcher->wait(), 0) << "signal " << number << ": " << launcher->output();
    fs::remove(port_path());
  }
}

TEST_F(Launcher, DataFolderThatCannotBeCreatedEndsTheStart) {
  // A file stands where the data folder must be.
  fs::create_directories(data().parent_path());
  std::ofstream(data()) << "not a folder";
  const std::string error_line = "error olvane_launcher] " + data().string() + ": File exists\n";

  struct Case {
    std::optional<std::string> filter;
    bool first_line_written;
  };
  const Case cases[] = {{std::nullopt, true}, {"warn", false}, {"debgu", true}, {"WARN", false}};
  for (const Case& c : cases) {
    std::map<std::string, std::string> changes;
    if (c.filter) changes["OLVANE_LOG"] = *c.filter;
    auto launcher = start({}, changes);
    EXPECT_EQ(launcher->wait(), 1) << launcher->output();
    const std::string output = launcher->output();
    EXPECT_EQ(count_of(output, error_line), 1u) << output;
    EXPECT_EQ(count_of(output, first_line), c.first_line_written ? 1u : 0u) << c.filter.value_or("(unset)");
  }
  EXPECT_EQ(test_support::file_or_empty(data()), "not a folder");
}

// A data folder on a full disk: the start fails, and says why before it ends.
TEST_F(Launcher, FullDiskAtStartIsLogged) {
  const fs::path mount_point = data().parent_path();
  fs::create_directories(mount_point);
  if (::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "cannot mount a small tmpfs here";
  }
  fs::create_directories(data());
  {
    std::ofstream filler(mount_point / "filler", std::ios::binary);
    const std::string block(4096, 'f');
    for (int i = 0; i < 64 && filler; ++i) filler.write(block.data(), block.size());
  }
  auto launcher = start();
  const auto status = launcher->wait();
  const std::string output = launcher->output();
  ::umount2(mount_point.c_str(), MNT_DETACH);
  EXPECT_EQ(status, 1) << output;
  EXPECT_NE(output.find("error olvane_launcher] "), std::string::npos) << output;
  EXPECT_NE(output.find(std::make_error_code(std::errc::no_space_on_device).message()), std::string::npos) << output;
}

TEST_F(Launcher, ColourOnlyWhenAskedExactly) {
  fs::create_directories(data().parent_path());
  std::ofstream(data()) << "x";
  for (const char* style : {"always", "Always", "never", "auto"}) {
    auto launcher = start({}, {{"OLVANE_LOG_STYLE", style}});
    EXPECT_EQ(launcher->wait(), 1);
    // The output is a file, so automatic means no colour.
    EXPECT_EQ(launcher->output().find('\x1b') != std::string::npos, std::string(style) == "always") << style;
  }
}

TEST_F(Launcher, TemporaryFolderFallbackMustBePrivate) {
  const fs::path temp = home_.path() / "tmp";
  fs::create_directories(temp);
  const fs::path fallback = temp / "Olvane Launcher";
  std::map<std::string, std::string> no_home{{"TMPDIR", temp.string()}, {"HOME", ""}, {"XDG_DATA_HOME", ""}};

  // Someone else's folder there is refused.
  fs::create_directory(fallback);
  fs::permissions(fallback, fs::perms(0700));
  ASSERT_EQ(::chown(fallback.c_str(), 65534, 65534), 0);
  auto refused = start({}, no_home);
  EXPECT_EQ(refused->wait(), 1);
  EXPECT_NE(refused->output().find("error olvane_launcher] " + fallback.string() + ": Permission denied\n"),
            std::string::npos)
      << refused->output();
  EXPECT_FALSE(fs::exists(fallback / "instance.lock"));

  // Made by the launcher itself, it is private and used.
  fs::remove(fallback);
  auto launcher = start({}, no_home);
  ASSERT_TRUE(eventually([&] { return fs::exists(fallback / "instance.port"); })) << launcher->output();
  struct stat info {};
  ASSERT_EQ(::stat(fallback.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_TRUE(handles_quit_requests(*launcher));
  launcher->signal(SIGTERM);
  EXPECT_EQ(launcher->wait(), 0);
}

}  // namespace
