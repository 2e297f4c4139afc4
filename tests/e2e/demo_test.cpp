// The demo as a user runs it: tools/local_host/serve (what scripts/run
// starts, with this build's programs) in a terminal of its own, the window
// worked with key presses and clicks through the window driver. Sign in
// with the account the run prints, install the large game and watch its
// progress, Cancel, install again, update the game installed at an older
// version, repair a damaged install, play, uninstall, create an account and
// reset a password with the codes the run prints, restart into the launcher
// update and install again after it, then Ctrl-C ends everything.
// The large game is smaller and its pace faster than in scripts/run, still
// slow enough for the progress to be seen (and shot) mid-download.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/support.h"
#include "window_client.h"
#include "window_fixture.h"

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using e2e::contains;
using e2e::focused;
using e2e::has_item;
using e2e::item_text;
using e2e::processes_naming;
using e2e::prompt_texts;
using e2e::WindowClient;
using test_support::eventually;
using test_support::file_or_empty;
using namespace std::chrono_literals;

// One run of the serve script, as from a terminal: a process group of its
// own (the terminal's foreground job), standard output and error in a file.
class Terminal {
 public:
  Terminal(const fs::path& folder, const fs::path& home, const fs::path& output) : output_(output) {
    std::vector<std::string> environment{
        "PATH=/usr/bin:/bin",
        "HOME=" + home.string(),
        "QT_QPA_PLATFORM=offscreen",
        "QT_QUICK_BACKEND=software",
        "OLVANE_LOCAL_BUILD=" + std::string(OLVANE_BINARY_DIR),
        "OLVANE_LOCAL_DRIVER=" + (home / "driver.sock").string(),
        // Small and quick, and still seconds of progress to see.
        "OLVANE_DEMO_GAME_MIB=32",
        "OLVANE_DEMO_MIB_PER_SECOND=2",
    };
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
      if (const char* value = std::getenv(name)) environment.push_back(std::string(name) + "=" + value);
    }
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string script = std::string(OLVANE_SOURCE_DIR) + "/tools/local_host/serve";
    std::string where = folder.string();
    char* argv[] = {script.data(), where.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    if (::posix_spawn(&pid_, argv[0], &actions, &attributes, argv, envp.data()) != 0) pid_ = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Terminal() {
    if (running()) {
      ::kill(-pid_, SIGTERM);
      if (!wait(20s)) {
        ::kill(-pid_, SIGKILL);
        wait(20s);
      }
    }
  }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  bool started() const { return pid_ > 0; }
  bool running() {
    if (pid_ <= 0 || status_) return false;
    int ended = 0;
    if (::waitpid(pid_, &ended, WNOHANG) == pid_) {
      status_ = WIFEXITED(ended) ? WEXITSTATUS(ended) : 128 + WTERMSIG(ended);
      return false;
    }
    return true;
  }
  // Ctrl-C: SIGINT to the foreground job.
  void interrupt() { ::kill(-pid_, SIGINT); }
  // The exit status once the run has ended within the limit.
  std::optional<int> wait(std::chrono::milliseconds limit) {
    eventually([&] { return !running(); }, limit);
    return status_;
  }
  std::string output() const { return file_or_empty(output_); }
  // The last match of the pattern's first group in the output, once there.
  std::string await(const std::regex& pattern, std::size_t skip = 0, std::chrono::milliseconds limit = 60s) {
    std::string found;
    eventually(
        [&] {
          const std::string text = output();
          std::vector<std::string> all;
          for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it)
            all.push_back((*it)[1].str());
          if (all.size() <= skip) return false;
          found = all.back();
          return true;
        },
        limit);
    return found;
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  fs::path output_;
};

class Demo : public ::testing::Test {
 protected:
  fs::path data() const { return folder() / "data" / "Olvane Launcher"; }
  fs::path folder() const { return root_.path() / "demo"; }

  void TearDown() override {
    terminal_.reset();
    // A game the test started is detached from the run.
    for (pid_t pid : processes_naming(folder().string())) ::kill(pid, SIGKILL);
  }

  std::unique_ptr<Terminal> run(const std::string& log) {
    return std::make_unique<Terminal>(folder(), root_.path() / "home", root_.path() / log);
  }

  void screenshot(const std::string& step) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    EXPECT_TRUE(window_.screenshot(std::string(info->test_suite_name()) + "." + info->name() + "-" + step)) << step;
  }

  bool key(const std::string& name) { return window_.ok("key " + name); }
  bool click(const std::string& name) { return window_.ok("click " + name); }
  bool shows(const std::string& name, std::chrono::milliseconds limit = 60s) {
    return window_.wait_for([&](const json::object& state) { return has_item(state, name); }, limit);
  }
  bool text_is(const std::string& name, const std::string& text, std::chrono::milliseconds limit = 60s) {
    return window_.wait_for([&](const json::object& state) { return item_text(state, name) == text; }, limit);
  }
  bool focus_is(const std::string& name) {
    return window_.wait_for([&](const json::object& state) { return focused(state) == name; });
  }
  bool prompt_is(const std::string& title, std::chrono::milliseconds limit = 30s) {
    return window_.wait_for(
        [&](const json::object& state) {
          const auto texts = prompt_texts(state);
          return texts.size() == 1 && texts[0] == title;
        },
        limit);
  }
  // Waits until a download shows its progress well under way: the status
  // line with the bytes done, the card's caption a percentage from 10 to 95.
  bool mid_download(const std::string& verb, const std::string& game) {
    const std::regex status(verb + ": [0-9.]+ (B|KB|MB) of [0-9.]+ MB");
    const std::regex percent("([0-9]{2})%");
    return window_.wait_for([&](const json::object& state) {
      std::smatch seen;
      const std::string caption = item_text(state, "game-" + game + "-caption");
      return std::regex_match(item_text(state, "status-line"), status) && std::regex_match(caption, seen, percent) &&
             std::stoi(seen[1].str()) >= 10 && std::stoi(seen[1].str()) <= 95;
    });
  }
  void select(const std::string& name) { e2e::select_game(window_, name); }
  // Types into the focused field of the sign-in card.
  void type_into(const std::string& field, const std::string& text) {
    ASSERT_TRUE(focus_is(field)) << window_.last_state();
    ASSERT_TRUE(window_.ok("type " + text)) << window_.last_state();
  }
  void sign_out() {
    // A synthetic click sent right after another window's prompt closed can
    // be lost on the offscreen platform under load (about one run in five
    // with four copies at once): the click goes again, at most twice, when
    // no prompt has come after a while.
    bool asked = false;
    for (int attempt = 0; attempt < 3 && !asked; ++attempt) {
      ASSERT_TRUE(click("sign-out")) << window_.last_state();
      asked = prompt_is("Sign out of the launcher?", attempt < 2 ? 10s : 30s);
    }
    ASSERT_TRUE(asked) << window_.last_state();
    ASSERT_TRUE(window_.ok("press Sign out"));
    back_to_window();
    ASSERT_TRUE(shows("account-card")) << window_.last_state();
  }
  // After a prompt: the main window active again, as a window manager makes it.
  void back_to_window() {
    ASSERT_TRUE(window_.wait_for([](const json::object& state) { return prompt_texts(state).empty(); }));
    ASSERT_TRUE(window_.ok("activate"));
    ASSERT_TRUE(window_.wait_for([](const json::object& state) {
      const json::object* window = e2e::main_window(state);
      return window && window->at("active").as_bool();
    })) << window_.last_state();
  }

  // A paced download on a loaded machine: room for the store's retry of a
  // stalled transfer.
  static constexpr std::chrono::milliseconds done_limit{std::chrono::seconds(180)};

  test_support::TempDir root_{"olvane-demo-test"};
  WindowClient window_{root_.path() / "home" / "driver.sock"};
  std::unique_ptr<Terminal> terminal_;
};

TEST_F(Demo, EveryFlowAsAUserRunsItThenCtrlCEndsEverything) {
  fs::create_directories(root_.path() / "home");
  terminal_ = run("terminal.log");
  Terminal& terminal = *terminal_;
  ASSERT_TRUE(terminal.started());
  const std::regex account("Sign in with (\\S+ and the password \\S+)\n");
  const std::string printed = terminal.await(account);
  ASSERT_FALSE(printed.empty()) << terminal.output();
  const std::string email = printed.substr(0, printed.find(' '));
  const std::string password = printed.substr(printed.rfind(' ') + 1);

  // The launcher update is staged at start and announced; Later keeps it
  // for the header's button.
  ASSERT_TRUE(prompt_is("A launcher update is ready", 90s)) << window_.last_state() << "\n" << terminal.output();
  ASSERT_TRUE(key("Escape"));
  ASSERT_TRUE(shows("restart")) << window_.last_state();
  back_to_window();

  // Sign in with the printed account.
  type_into("email", email);
  ASSERT_TRUE(key("Tab"));
  type_into("password", password);
  ASSERT_TRUE(key("Return"));
  ASSERT_TRUE(text_is("account-label", email)) << window_.last_state() << "\n" << terminal.output();
  ASSERT_TRUE(text_is("game-glimmer-keep-caption", "Update available")) << window_.last_state();
  screenshot("1-signed-in");

  // The large game: its download in progress, cancelled, then again to the end.
  select("Tallowreach");
  ASSERT_TRUE(window_.wait_for([](const json::object& state) {
    return std::regex_match(item_text(state, "status-line"), std::regex("Version 1\\.0\\.0 · 3[0-9] MB"));
  })) << window_.last_state();
  ASSERT_TRUE(click("primary-Install"));
  ASSERT_TRUE(mid_download("Installing", "tallowreach")) << window_.last_state();
  screenshot("2-installing");
  ASSERT_TRUE(click("primary-Cancel")) << window_.last_state();
  ASSERT_TRUE(text_is("game-tallowreach-caption", "Not installed")) << window_.last_state();
  ASSERT_TRUE(shows("primary-Install")) << window_.last_state();
  screenshot("3-cancelled");
  ASSERT_TRUE(click("primary-Install"));
  ASSERT_TRUE(mid_download("Installing", "tallowreach")) << window_.last_state();
  ASSERT_TRUE(text_is("game-tallowreach-caption", "Installed", done_limit)) << window_.last_state() << "\n"
                                                                             << terminal.output();
  ASSERT_TRUE(text_is("status-line", "Version 1.0.0 · up to date")) << window_.last_state();
  screenshot("4-installed");

  // The game installed at 1.0.0 before the first start updates to 1.1.0.
  ASSERT_TRUE(key("Left"));
  ASSERT_TRUE(text_is("detail-title", "Glimmer Keep")) << window_.last_state();
  ASSERT_TRUE(window_.wait_for([](const json::object& state) {
    return std::regex_match(item_text(state, "status-line"),
                            std::regex("Version 1\\.0\\.0 installed · 1\\.1\\.0 is available \\(6\\.[0-9] MB to download\\)"));
  })) << window_.last_state();
  ASSERT_TRUE(click("primary-Update"));
  ASSERT_TRUE(mid_download("Updating", "glimmer-keep")) << window_.last_state();
  screenshot("5-updating");
  ASSERT_TRUE(text_is("status-line", "Version 1.1.0 · up to date", done_limit)) << window_.last_state() << "\n"
                                                                                 << terminal.output();

  // A damaged install of the large game: Repair fetches what is missing.
  ASSERT_TRUE(key("Right"));
  ASSERT_TRUE(text_is("detail-title", "Tallowreach")) << window_.last_state();
  auto installed_pack = [&]() -> std::optional<fs::path> {
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(data() / "Games" / "tallowreach" / "versions")) {
      if (entry.path().filename() == "pack-1.bin") return entry.path();
    }
    return std::nullopt;
  };
  const std::optional<fs::path> pack = installed_pack();
  ASSERT_TRUE(pack);
  const std::string pack_bytes = test_support::read_file(*pack);
  fs::remove(*pack);
  ASSERT_TRUE(click("secondary-Repair")) << window_.last_state();
  // A repair that must fetch files may ask first: its first answer, once.
  std::string confirm;
  ASSERT_TRUE(window_.wait_for([&](const json::object& state) {
    const json::array& prompts = state.at("prompts").as_array();
    if (!prompts.empty()) confirm = std::string(prompts.front().as_object().at("buttons").as_array().front().as_string());
    return !prompts.empty() || contains(item_text(state, "status-line"), "Repairing: ");
  })) << window_.last_state();
  if (!confirm.empty()) {
    ASSERT_TRUE(window_.ok("press " + confirm)) << window_.last_state();
    back_to_window();
  }
  ASSERT_TRUE(window_.wait_for([&](const json::object& state) {
    return contains(item_text(state, "status-line"), "Repairing: ");
  })) << window_.last_state();
  screenshot("6-repairing");
  ASSERT_TRUE(text_is("status-line", "Version 1.0.0 · up to date", done_limit)) << window_.last_state();
  const std::optional<fs::path> repaired = installed_pack();
  ASSERT_TRUE(repaired);
  EXPECT_TRUE(test_support::file_or_empty(*repaired) == pack_bytes);

  // Play, then the game ends; Uninstall asks first.
  ASSERT_TRUE(click("primary-Play"));
  const fs::path played = folder() / "played" / "tallowreach.log";
  ASSERT_TRUE(eventually([&] { return contains(file_or_empty(played), "cwd="); }, 30s)) << terminal.output();
  ASSERT_TRUE(text_is("game-tallowreach-caption", "Playing")) << window_.last_state();
  screenshot("7-playing");
  for (pid_t pid : processes_naming((data() / "Games").string())) ::kill(pid, SIGTERM);
  ASSERT_TRUE(text_is("game-tallowreach-caption", "Installed")) << window_.last_state();
  ASSERT_TRUE(click("secondary-Uninstall"));
  ASSERT_TRUE(window_.wait_for([](const json::object& state) { return !prompt_texts(state).empty(); }))
      << window_.last_state();
  screenshot("8-uninstall-prompt");
  ASSERT_TRUE(window_.ok("press Uninstall")) << window_.last_state();
  back_to_window();
  ASSERT_TRUE(text_is("game-tallowreach-caption", "Not installed"))
      << item_text(*window_.state(), "status-line") << " / " << item_text(*window_.state(), "detail-notice") << "\n"
      << terminal.output();
  EXPECT_FALSE(fs::exists(data() / "Games" / "tallowreach" / "state.json"));

  // A new account, confirmed with the code the run prints.
  sign_out();
  ASSERT_TRUE(click("create"));
  const std::string made = "new-player@olvane.test";
  type_into("email", made);
  ASSERT_TRUE(key("Tab"));
  ASSERT_TRUE(window_.ok("type made-in-the-demo"));
  ASSERT_TRUE(key("Tab"));
  ASSERT_TRUE(window_.ok("type made-in-the-demo"));
  ASSERT_TRUE(key("Return"));
  const std::string account_code =
      terminal.await(std::regex("E-mail to " + made + ": your code to create your Olvane account is ([0-9]{6})\n"));
  ASSERT_FALSE(account_code.empty()) << terminal.output();
  type_into("code", account_code);
  screenshot("9-account-code");
  ASSERT_TRUE(key("Return"));
  ASSERT_TRUE(text_is("account-label", made)) << window_.last_state() << "\n" << terminal.output();
  screenshot("10-account-made");

  // The demo account's password reset with its printed code; the new
  // password signs in.
  sign_out();
  ASSERT_TRUE(click("forgot"));
  type_into("email", email);
  ASSERT_TRUE(key("Return"));
  const std::string reset_code =
      terminal.await(std::regex("E-mail to " + email + ": your code to reset your Olvane password is ([0-9]{6})\n"));
  ASSERT_FALSE(reset_code.empty()) << terminal.output();
  const std::string new_password = "a-new-demo-password";
  type_into("code", reset_code);
  ASSERT_TRUE(key("Tab"));
  ASSERT_TRUE(window_.ok("type " + new_password));
  ASSERT_TRUE(key("Tab"));
  ASSERT_TRUE(window_.ok("type " + new_password));
  ASSERT_TRUE(key("Return"));
  ASSERT_TRUE(text_is("account-label", email)) << window_.last_state() << "\n" << terminal.output();
  sign_out();
  type_into("email", email);
  ASSERT_TRUE(key("Tab"));
  type_into("password", new_password);
  ASSERT_TRUE(key("Return"));
  ASSERT_TRUE(text_is("account-label", email)) << window_.last_state();

  // The header's button restarts into the update; the hosts serve on, and
  // the new launcher installs.
  const std::int64_t old_pid = window_.state()->at("pid").as_int64();
  ASSERT_TRUE(click("restart")) << window_.last_state();
  ASSERT_TRUE(window_.wait_for(
      [&](const json::object& state) {
        return state.at("pid").as_int64() != old_pid && has_item(state, "account-label");
      },
      60s))
      << window_.last_state() << "\n" << terminal.output();
  EXPECT_TRUE(terminal.running());
  EXPECT_EQ(test_support::read_file(folder() / "app" / "olvane-launcher"),
            test_support::read_file(std::string(OLVANE_BINARY_DIR) + "/tools/local_host/olvane-launcher-local-next"));
  EXPECT_FALSE(has_item(*window_.state(), "restart")) << window_.last_state();
  select("Tallowreach");
  ASSERT_TRUE(click("primary-Install")) << window_.last_state();
  ASSERT_TRUE(mid_download("Installing", "tallowreach")) << window_.last_state();
  screenshot("11-installing-after-restart");
  ASSERT_TRUE(text_is("game-tallowreach-caption", "Installed", done_limit)) << window_.last_state() << "\n"
                                                                             << terminal.output();

  // Ctrl-C ends the run, the restarted launcher (in a process group of its
  // own) and the hosts with it.
  const std::string launcher = (folder() / "app").string();
  ASSERT_FALSE(processes_naming(launcher).empty());
  const auto interrupted = std::chrono::steady_clock::now();
  terminal.interrupt();
  EXPECT_EQ(terminal.wait(20s), 0) << terminal.output();
  std::printf("the run ended %lld ms after Ctrl-C\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - interrupted)
                                         .count()));
  EXPECT_TRUE(processes_naming(launcher).empty());
  EXPECT_FALSE(window_.state(1s)) << "the launcher still answers";
  // No warning reached the terminal.
  EXPECT_FALSE(contains(terminal.output(), "warning")) << terminal.output();
  EXPECT_FALSE(contains(terminal.output(), "error")) << terminal.output();
}

TEST_F(Demo, AFolderUsedBeforeRunsAgainAndClosingTheWindowEndsTheRun) {
  fs::create_directories(root_.path() / "home");
  for (int time = 1; time <= 2; ++time) {
    terminal_ = run("terminal-" + std::to_string(time) + ".log");
    ASSERT_TRUE(prompt_is("A launcher update is ready", 90s)) << window_.last_state() << "\n" << terminal_->output();
    ASSERT_TRUE(window_.ok("press Later"));
    back_to_window();
    ASSERT_TRUE(focus_is("email")) << window_.last_state();
    ASSERT_TRUE(window_.ok("close"));
    EXPECT_EQ(terminal_->wait(20s), 0) << terminal_->output();
    EXPECT_TRUE(processes_naming((folder() / "app").string()).empty());
    EXPECT_TRUE(fs::exists(data() / "Games" / "glimmer-keep" / "state.json"));
  }
}

TEST_F(Demo, AFailureOfTheRunExitsNonZeroWithItsSentence) {
  fs::create_directories(root_.path() / "home");
  test_support::write_file(folder() / "release.key", "not a key\n");
  terminal_ = run("terminal.log");
  const std::optional<int> status = terminal_->wait(60s);
  ASSERT_TRUE(status) << terminal_->output();
  EXPECT_EQ(*status, 1);
  EXPECT_TRUE(contains(terminal_->output(), "olvane-local-host: " + (folder() / "release.key").string() +
                                                " does not hold a signing key"))
      << terminal_->output();
}

}  // namespace
