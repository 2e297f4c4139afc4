#pragma once
// A whole launcher with its window: the local launcher build against the
// local release host and the demo accounts host, in a home folder of its
// own, its window worked through the window driver.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <thread>
#include <memory>
#include <string>

#include "tests/support/launcher_process.h"
#include "tests/support/support.h"
#include "tools/fake_accounts/demo_accounts.h"
#include "tools/local_host/local_host.h"
#include "window_client.h"

namespace e2e {

using test_support::LauncherProcess;

// Moves the selection with the arrow keys to the game of that name. Each
// press is followed until the detail shows another game, however long the
// window takes to redraw, so no press lands on a detail not yet shown.
inline void select_game(WindowClient& window, const std::string& name) {
  std::string shown;
  ASSERT_TRUE(window.wait_for([&](const boost::json::object& state) {
    shown = item_text(state, "detail-title");
    return !shown.empty();
  })) << window.last_state();
  for (int press = 0; press < 6 && shown != name; ++press) {
    const std::string before = shown;
    ASSERT_TRUE(window.ok("key Right"));
    ASSERT_TRUE(window.wait_for([&](const boost::json::object& state) {
      shown = item_text(state, "detail-title");
      return shown != before;
    })) << "Right did not move on from " << before << "\n" << window.last_state();
  }
  ASSERT_EQ(shown, name) << window.last_state();
}

class LauncherWindow : public ::testing::Test {
 protected:
  std::filesystem::path data() const { return home_.path() / "data" / "Olvane Launcher"; }
  std::filesystem::path installed() const { return app_.path() / "olvane-launcher"; }
  std::filesystem::path socket() const { return home_.path() / "driver.sock"; }

  void install_launcher() {
    std::filesystem::copy_file(OLVANE_LOCAL_LAUNCHER, installed(),
                               std::filesystem::copy_options::overwrite_existing);
  }

  std::map<std::string, std::string> environment() {
    std::map<std::string, std::string> environment = host_.launcher_environment(accounts_.host().base_url());
    environment["HOME"] = home_.path().string();
    environment["XDG_DATA_HOME"] = (home_.path() / "data").string();
    environment["XDG_RUNTIME_DIR"] = home_.path().string();
    environment["QT_QPA_PLATFORM"] = "offscreen";
    environment["QT_QUICK_BACKEND"] = "software";
    environment["PATH"] = "/usr/bin:/bin";
    environment["no_proxy"] = "127.0.0.1";
    environment["OLVANE_LOCAL_DRIVER"] = socket().string();
    environment["OLVANE_LOG"] = "info,olvane_launcher::self_update=debug";
    return environment;
  }

  std::unique_ptr<LauncherProcess> start(const std::map<std::string, std::string>& changes = {}) {
    std::map<std::string, std::string> env = environment();
    for (const auto& [name, value] : changes) env[name] = value;
    const std::filesystem::path output = home_.path() / ("run-" + std::to_string(++runs_) + ".log");
    return std::make_unique<LauncherProcess>(installed(), std::vector<std::string>{}, env, output);
  }

  // A screenshot named after the test and the step.
  void screenshot(const std::string& step) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    window_.screenshot(std::string(info->test_suite_name()) + "." + info->name() + "-" + step);
  }

  olvane_fake::DemoAccounts accounts_;
  test_support::TempDir root_{"olvane-local-host"};
  olvane_local_host::LocalHost host_{root_.path(), accounts_.host().base_url()};
  test_support::TempDir home_{"olvane-home"};
  test_support::TempDir app_{"olvane-app"};
  WindowClient window_{socket()};
  int runs_ = 0;
};

using test_support::file_or_empty;

inline bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The processes whose command line or working folder names `part` (the test
// game runs in the test's own data folder, and the launchers from its own
// install folder, so no other process matches).
inline std::set<pid_t> processes_naming(const std::string& part) {
  std::set<pid_t> found;
  for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string command = file_or_empty(entry.path() / "cmdline");
    for (char& c : command) {
      if (c == '\0') c = ' ';
    }
    std::error_code unreadable;
    const std::string folder = std::filesystem::read_symlink(entry.path() / "cwd", unreadable).string();
    if (contains(command, part) || contains(folder, part)) found.insert(static_cast<pid_t>(std::stol(name)));
  }
  return found;
}

// The product driven by a user: the helpers of the whole-program flows.
class Product : public LauncherWindow {
 protected:
  void TearDown() override {
    // The test game and a launcher the update restarted into are detached
    // from this test: end them by their ids.
    for (pid_t pid : processes_naming((data() / "Games").string())) ::kill(pid, SIGKILL);
    for (pid_t pid : processes_naming(installed().string())) ::kill(pid, SIGKILL);
  }

  bool key(const std::string& name) { return window_.ok("key " + name); }

  // Presses Tab until the named element holds the keyboard focus.
  bool tab_to(const std::string& name) {
    for (int press = 0; press < 12; ++press) {
      auto seen = window_.state();
      if (seen && focused(*seen) == name) return true;
      if (!key("Tab")) return false;
    }
    auto seen = window_.state();
    return seen && focused(*seen) == name;
  }

  bool shows(const std::string& name, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    return window_.wait_for([&](const boost::json::object& state) { return has_item(state, name); }, limit);
  }

  bool text_is(const std::string& name, const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    return window_.wait_for([&](const boost::json::object& state) { return item_text(state, name) == text; }, limit);
  }

  // Signs in with the demo account through the sign-in card: typed, Tab to
  // the password, submitted with Enter.
  void sign_in() {
    ASSERT_TRUE(window_.wait_for([](const boost::json::object& state) { return focused(state) == "email"; }))
        << window_.last_state();
    screenshot("1-sign-in");
    ASSERT_TRUE(window_.ok("type " + accounts_.account().email)) << window_.last_state();
    ASSERT_TRUE(key("Tab")) << window_.last_state();
    ASSERT_TRUE(window_.wait_for([](const boost::json::object& state) { return focused(state) == "password"; }))
        << window_.last_state();
    ASSERT_TRUE(window_.ok("type " + accounts_.account().password));
    ASSERT_TRUE(key("Return"));
    ASSERT_TRUE(text_is("account-label", accounts_.account().email)) << window_.last_state();
    ASSERT_TRUE(shows("library-page")) << window_.last_state();
  }

  void select(const std::string& name) { select_game(window_, name); }
};

}  // namespace e2e
