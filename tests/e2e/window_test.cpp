// The launcher's window as a user meets it: opened at its size with its
// title, brought forward by a second start; on the offscreen platform and,
// where Xvfb can start, on a real X display.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "tests/support/support.h"
#include "window_fixture.h"

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using test_support::LauncherProcess;
using e2e::main_window;

bool window_is(const json::object& state, bool active) {
  const json::object* window = main_window(state);
  return window && window->at("active").as_bool() == active;
}

// An X server of its own on a free display number.
class Xvfb {
 public:
  explicit Xvfb(const fs::path& log) {
    for (int display = 70 + ::getpid() % 50; display < 200; ++display) {
      if (fs::exists("/tmp/.X" + std::to_string(display) + "-lock")) continue;
      const std::string name = ":" + std::to_string(display);
      server_ = std::make_unique<test_support::ChildProcess>(
          std::vector<std::string>{"/usr/bin/Xvfb", name, "-screen", "0", "1920x1080x24", "-nolisten", "tcp"}, log);
      const fs::path socket = "/tmp/.X11-unix/X" + std::to_string(display);
      if (test_support::eventually([&] { return fs::exists(socket) || !server_->running(); }, std::chrono::seconds(20)) &&
          server_->running()) {
        display_ = name;
        return;
      }
      server_.reset();
    }
  }
  // Empty when no server could start.
  const std::string& display() const { return display_; }

 private:
  std::unique_ptr<test_support::ChildProcess> server_;
  std::string display_;
};

class Window : public e2e::LauncherWindow {
 protected:
  // Opens the window, checks it, takes the focus away and has a second start
  // bring it back.
  void opens_and_comes_forward(const std::map<std::string, std::string>& platform) {
    install_launcher();
    auto first = start(platform);
    ASSERT_TRUE(window_.wait_for([](const json::object& state) {
      const json::object* window = main_window(state);
      return window && window->at("title").as_string() == "Olvane Launcher" && window->at("active").as_bool();
    })) << window_.last_state() << "\n" << first->output();
    const json::object state = *window_.state();
    const json::object& window = *main_window(state);
    EXPECT_EQ(window.at("width").as_int64(), 1180);
    EXPECT_EQ(window.at("height").as_int64(), 740);
    EXPECT_EQ(window.at("minWidth").as_int64(), 900);
    EXPECT_EQ(window.at("minHeight").as_int64(), 600);
    // The window's QML comes compiled into the program: even this first start,
    // in a fresh home, compiled none of it and so cached none.
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(home_.path())) {
      EXPECT_NE(entry.path().extension().string(), ".qmlc") << entry.path();
    }
    screenshot("opened");

    ASSERT_TRUE(window_.ok("unfocus"));
    ASSERT_TRUE(window_.wait_for([](const json::object& seen) { return window_is(seen, false); }))
        << window_.last_state();
    auto second = start(platform);
    EXPECT_EQ(second->wait(std::chrono::seconds(30)), 0) << second->output();
    EXPECT_TRUE(window_.wait_for([](const json::object& seen) { return window_is(seen, true); }))
        << window_.last_state();
    EXPECT_TRUE(first->running());
    first->signal(SIGTERM);
    EXPECT_EQ(first->wait(), 0) << first->output();
  }
};

TEST_F(Window, OpensAtItsSizeWithItsTitleAndASecondStartBringsItForward) { opens_and_comes_forward({}); }

TEST_F(Window, OnARealXDisplayToo) {
  if (!fs::exists("/usr/bin/Xvfb")) GTEST_SKIP() << "Xvfb is not installed (scripts/setup installs xvfb)";
  Xvfb server(home_.path() / "xvfb.log");
  if (server.display().empty()) {
    GTEST_SKIP() << "Xvfb could not start here: "
                 << [&] {
                      try {
                        return test_support::read_file(home_.path() / "xvfb.log");
                      } catch (const std::exception&) {
                        return std::string();
                      }
                    }();
  }
  opens_and_comes_forward({{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", server.display()}});
}

}  // namespace
