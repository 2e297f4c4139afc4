// The launcher's own update as a user meets it: announced once per staged
// version in a prompt on the main window; "Later" leaves it staged and the
// header offers it; "Restart now" swaps it in and restarts into it.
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

TEST_F(Product, ALauncherUpdateIsAnnouncedOncePerVersionAndRestartNowRestartsIntoIt) {
  host_.publish_launcher(OLVANE_LOCAL_LAUNCHER_NEXT, OLVANE_NEXT_VERSION);
  install_launcher();
  const std::string next = test_support::read_file(OLVANE_LOCAL_LAUNCHER_NEXT);

  const std::string title = "A launcher update is ready";
  auto prompted = [&](const json::object& state) {
    const auto texts = prompt_texts(state);
    return texts.size() == 1 && texts[0] == title;
  };
  auto first = start();
  ASSERT_TRUE(window_.wait_for(prompted, 60s)) << window_.last_state() << "\n" << first->output();
  const json::object seen = *window_.state();
  const json::object& prompt = seen.at("prompts").as_array().front().as_object();
  EXPECT_EQ(prompt.at("detail").as_string(),
            std::string("Olvane Launcher ") + OLVANE_NEXT_VERSION +
                " has been downloaded. Restart now to use it, or choose Later and it updates the next time you quit.");
  EXPECT_EQ(json::serialize(prompt.at("buttons")), R"(["Restart now","Later"])");
  screenshot("1-prompt");
  // "Later" (Escape): the update stays staged, the header offers it, and
  // no further prompt comes for this version in this run.
  ASSERT_TRUE(key("Escape"));
  ASSERT_TRUE(shows("restart")) << window_.last_state();
  EXPECT_TRUE(contains(item_text(*window_.state(), "restart"), OLVANE_NEXT_VERSION)) << window_.last_state();
  EXPECT_FALSE(window_.wait_for([](const json::object& state) { return !prompt_texts(state).empty(); }, 3s));
  // Ended without its quit (so nothing is swapped in): a new run announces
  // the staged version afresh.
  first->signal(SIGKILL);
  first->wait();
  ASSERT_EQ(test_support::read_file(installed()), test_support::read_file(OLVANE_LOCAL_LAUNCHER));

  auto second = start();
  ASSERT_TRUE(window_.wait_for(prompted, 60s)) << window_.last_state() << "\n" << second->output();
  const std::int64_t old_pid = window_.state()->at("pid").as_int64();
  ASSERT_TRUE(key("Return"));
  // "Restart now": the new launcher is swapped in, started, and this one quits.
  EXPECT_EQ(second->wait(30s), 0) << second->output();
  EXPECT_EQ(test_support::read_file(installed()), next);
  ASSERT_TRUE(window_.wait_for([&](const json::object& state) {
    return state.at("pid").as_int64() != old_pid && e2e::main_window(state) != nullptr;
  }, 60s)) << window_.last_state();
  screenshot("2-restarted");
  // The restarted launcher has nothing newer to announce.
  EXPECT_FALSE(window_.wait_for([](const json::object& state) { return !prompt_texts(state).empty(); }, 3s));
}

}  // namespace
