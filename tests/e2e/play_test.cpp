// The whole product as a user drives it, with the keyboard: sign in with a
// password, install a game with Tab and Enter and watch it end in
// "Installed", play it (the test game records its arguments and its session
// handoff), and uninstall it through the prompt.
// The real local launcher build on the offscreen platform, against the local
// release host and the demo accounts host; screenshots of each step go to
// build/screenshots/.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "tests/support/support.h"
#include "window_fixture.h"

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using e2e::contains;
using test_support::eventually;
using e2e::file_or_empty;
using e2e::focused;
using e2e::has_item;
using e2e::item_text;
using e2e::processes_naming;
using e2e::prompt_texts;
using e2e::Product;
using namespace std::chrono_literals;

constexpr char game[] = "tallowreach";

TEST_F(Product, SignInInstallPlayAndUninstallWithTheKeyboard) {
  install_launcher();
  auto run = start();
  sign_in();
  // The games' own servers answer too: one lets the account play, one keeps
  // it on its waitlist.
  EXPECT_TRUE(text_is("game-glimmer-keep-caption", "Not installed")) << window_.last_state();
  EXPECT_TRUE(text_is("game-quenmire-caption", "Waitlist #12")) << window_.last_state();
  screenshot("2-signed-in");

  select("Tallowreach");
  ASSERT_TRUE(shows("primary-Install")) << window_.last_state();
  screenshot("3-selected");
  ASSERT_TRUE(tab_to("primary-Install")) << window_.last_state();
  ASSERT_TRUE(key("Return"));
  // The download runs; the status line follows it and ends installed.
  ASSERT_TRUE(shows("primary-Play")) << window_.last_state() << "\n" << run->output();
  EXPECT_TRUE(text_is("game-" + std::string(game) + "-caption", "Installed")) << window_.last_state();
  EXPECT_TRUE(contains(item_text(*window_.state(), "status-line"), "Version 1.0.0")) << window_.last_state();
  screenshot("4-installed");

  ASSERT_TRUE(tab_to("primary-Play")) << window_.last_state();
  ASSERT_TRUE(key("Return"));
  const fs::path played = host_.played_log(game);
  ASSERT_TRUE(eventually([&] { return contains(file_or_empty(played), "cwd="); }, 30s)) << run->output();
  const std::string record = file_or_empty(played);
  EXPECT_TRUE(contains(record, "arg=--from-local-host\narg=++\narg=--olvane-launcher-session=")) << record;
  const fs::path handoff = data() / "Handoff" / (std::string(game) + ".json");
  EXPECT_TRUE(contains(record, "arg=--olvane-launcher-session=" + handoff.string() + "\n")) << record;
  const std::string handed = file_or_empty(handoff);
  EXPECT_TRUE(contains(handed, "\"game\":\"tallowreach\"")) << handed;
  EXPECT_TRUE(contains(handed, "\"subject\":\"" + accounts_.account().subject + "\"")) << handed;
  EXPECT_TRUE(contains(handed, "\"sessionToken\":\"demo-game-")) << handed;
  EXPECT_TRUE(text_is("game-" + std::string(game) + "-caption", "Playing")) << window_.last_state();
  screenshot("5-playing");

  // The game is closed; then Uninstall asks, and Enter confirms.
  for (pid_t pid : processes_naming((data() / "Games").string())) ::kill(pid, SIGTERM);
  ASSERT_TRUE(text_is("game-" + std::string(game) + "-caption", "Installed")) << window_.last_state();
  ASSERT_TRUE(tab_to("secondary-Uninstall")) << window_.last_state();
  ASSERT_TRUE(key("Return"));
  ASSERT_TRUE(window_.wait_for([](const json::object& state) { return !prompt_texts(state).empty(); }))
      << window_.last_state();
  screenshot("6-uninstall-prompt");
  ASSERT_TRUE(key("Return"));
  ASSERT_TRUE(shows("primary-Install")) << window_.last_state() << "\n" << run->output();
  EXPECT_TRUE(eventually([&] { return !fs::exists(data() / "Games" / game / "state.json"); }));
  EXPECT_TRUE(text_is("game-" + std::string(game) + "-caption", "Not installed")) << window_.last_state();
  screenshot("7-uninstalled");

  run->signal(SIGTERM);
  EXPECT_EQ(run->wait(), 0) << run->output();
}

TEST_F(Product, TwoQuickPressesOfInstallInstallOnce) {
  install_launcher();
  auto run = start();
  sign_in();
  select("Tallowreach");
  ASSERT_TRUE(shows("primary-Install")) << window_.last_state();
  // Both presses reach the button before the window redraws.
  ASSERT_TRUE(tab_to("primary-Install")) << window_.last_state();
  ASSERT_TRUE(key("Return 2")) << window_.last_state();
  ASSERT_TRUE(shows("primary-Play")) << window_.last_state() << "\n" << run->output();
  EXPECT_FALSE(has_item(*window_.state(), "detail-notice")) << window_.last_state();

  // The game's one file came from the release host once.
  std::string installed_file;
  for (const auto& entry : fs::recursive_directory_iterator(data() / "Games" / game)) {
    if (entry.is_regular_file() && entry.path().filename() == "game.sh") installed_file = file_or_empty(entry.path());
  }
  ASSERT_FALSE(installed_file.empty());
  const std::string uri = test_support::ReleaseFolder::object_uri(test_support::sha256_of(installed_file));
  std::size_t fetches = 0;
  for (const auto& record : host_.nginx().access_log()) {
    if (record.uri == uri && record.status / 100 == 2) ++fetches;
  }
  EXPECT_EQ(fetches, 1u);
  run->signal(SIGTERM);
  EXPECT_EQ(run->wait(), 0) << run->output();
}

}  // namespace
