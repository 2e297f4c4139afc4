#pragma once
// A whole launcher with its window: the local launcher build against the
// local release host and the demo accounts host, in a home folder of its
// own, its window worked through the window driver.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "launcher_run.h"
#include "tests/support/support.h"
#include "tools/fake_accounts/demo_accounts.h"
#include "tools/local_host/local_host.h"
#include "window_client.h"

namespace e2e {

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

  std::unique_ptr<LauncherRun> start(const std::map<std::string, std::string>& changes = {}) {
    std::map<std::string, std::string> env = environment();
    for (const auto& [name, value] : changes) env[name] = value;
    const std::filesystem::path output = home_.path() / ("run-" + std::to_string(++runs_) + ".log");
    return std::make_unique<LauncherRun>(installed(), env, output);
  }

  // A screenshot named after the test and the step.
  void screenshot(const std::string& step) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    window_.screenshot(std::string(info->test_suite_name()) + "." + info->name() + "-" + step);
  }

  test_support::TempDir root_{"olvane-local-host"};
  olvane_local_host::LocalHost host_{root_.path()};
  olvane_fake::DemoAccounts accounts_;
  test_support::TempDir home_{"olvane-home"};
  test_support::TempDir app_{"olvane-app"};
  WindowClient window_{socket()};
  int runs_ = 0;
};

}  // namespace e2e
