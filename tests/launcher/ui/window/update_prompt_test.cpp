// The launcher update prompt over the real shared objects of a run: staged
// versions are announced once each on the main window, never two prompts at
// a time, "Later" looks again for a version staged meanwhile, "Restart now"
// restarts (here it fails, and says so in the header), and no main window
// means nothing is announced.
#include <optional>
#include <string>

#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

#include "core/schema/timestamp.h"
#include "launcher/self_update/self_update.h"
#include "launcher/ui/main_window.h"
#include "launcher/ui_kit/main_windows.h"
#include "launcher/ui_kit/shared.h"
#include "launcher/views/library_view.h"
#include "launcher/views/update_prompt.h"
#include "tests/launcher/ui/support/ui_test_support.h"

namespace {

using namespace olvane_launcher;
using namespace std::chrono_literals;
using ui_test::wait_for;

launcher_core::InstallState staged_state(const std::string& version) {
  launcher_core::Release release;
  release.schema = 1;
  release.kind = "release";
  release.game = launcher_release_id;
  release.channel = launcher_release_channel;
  release.platform = launcher_core::Platform::Win32X64;
  release.version = version;
  release.published_at = *launcher_core::parse_timestamp("2026-12-01T00:00:00Z");
  release.launch.path = "olvane-launcher";
  return launcher_core::InstallState{1, version, release, *launcher_core::parse_timestamp("2026-12-02T00:00:00Z")};
}

class UpdatePrompt : public ::testing::Test {
 protected:
  void SetUp() override {
    ui_state().update_prompt_open = false;
    launcher_.launch();
    ASSERT_TRUE(wait_for([] { return main_windows().size() == 1; }));
    window_ = main_windows().front();
    // Opening the window looked for a staged version: there was none.
    QTest::qWait(200);
    ASSERT_TRUE(prompts_.opened.empty());
  }
  void TearDown() override {
    for (std::size_t i = 0; i < prompts_.opened.size(); ++i) {
      if (prompts_.opened[i].answer) prompts_.answer(i, 1);
    }
    ui_test::close_main_windows();
    ui_state().update_prompt_open = false;
  }

  SelfUpdate& update() { return *launcher_.started().self_update; }
  void stage(const std::string& version) { set_staged_update(update(), staged_state(version)); }
  LibraryView& view() { return *window_->findChild<LibraryView*>(QString(), Qt::FindDirectChildrenOnly); }

  ui_test::RecordingPromptHost prompts_;
  ui_test::TestLauncher launcher_;
  QQuickWindow* window_ = nullptr;
};

TEST_F(UpdatePrompt, AStagedVersionIsAnnouncedOnceOnTheMainWindow) {
  stage("9.1.0");
  ASSERT_TRUE(wait_for([&] { return prompts_.opened.size() == 1; }));
  const auto& opened = prompts_.opened[0];
  EXPECT_EQ(opened.parent, window_);
  EXPECT_EQ(opened.prompt.level, PromptLevel::Info);
  EXPECT_EQ(opened.prompt.message, "A launcher update is ready");
  EXPECT_EQ(opened.prompt.detail,
            "Olvane Launcher 9.1.0 has been downloaded. Restart now to use it, or choose Later and it updates the "
            "next time you quit.");
  EXPECT_EQ(opened.prompt.answers, (std::vector<std::string>{"Restart now", "Later"}));
  ui_test::save_screenshot(*window_);

  // Many notices while the same version stays staged, during the prompt and
  // after "Later": no second prompt.
  for (int i = 0; i < 5; ++i) stage("9.1.0");
  QTest::qWait(400);
  prompts_.answer(0, 1);
  EXPECT_FALSE(ui_state().update_prompt_open);
  for (int i = 0; i < 5; ++i) stage("9.1.0");
  QTest::qWait(400);
  EXPECT_EQ(prompts_.opened.size(), 1u);
  // "Later" leaves the update staged for the swap at quit.
  EXPECT_EQ(staged_update_version(update()), "9.1.0");
}

TEST_F(UpdatePrompt, AVersionStagedWhileThePromptIsOpenFollowsItsAnswer) {
  stage("9.1.0");
  ASSERT_TRUE(wait_for([&] { return prompts_.opened.size() == 1; }));
  stage("9.2.0");
  QTest::qWait(400);
  EXPECT_EQ(prompts_.opened.size(), 1u);
  // Closing the prompt without a choice counts as "Later": the newer
  // version is announced at once.
  prompts_.answer(0, std::nullopt);
  ASSERT_EQ(prompts_.opened.size(), 2u);
  EXPECT_NE(prompts_.opened[1].prompt.detail.find("Olvane Launcher 9.2.0 has been downloaded."), std::string::npos);
  EXPECT_TRUE(ui_state().update_prompt_open);
}

TEST_F(UpdatePrompt, RestartNowRestartsAndAFailureShowsInTheHeader) {
  // Nothing of this version is installed in Updates: the swap fails before
  // it touches anything, and the view keeps its sentence.
  stage("9.3.0");
  ASSERT_TRUE(wait_for([&] { return prompts_.opened.size() == 1; }));
  prompts_.answer(0, 0);
  EXPECT_FALSE(ui_state().update_prompt_open);
  ASSERT_TRUE(view().error.has_value());
  EXPECT_EQ(view().error->rfind("The launcher could not update itself: ", 0), 0u) << *view().error;
  ASSERT_TRUE(wait_for([&] { return view().root_frame()->notice() == QString::fromStdString(*view().error); }));
  // The version stays announced; the header's button remains the way to
  // try again.
  stage("9.3.0");
  QTest::qWait(400);
  EXPECT_EQ(prompts_.opened.size(), 1u);
}

TEST_F(UpdatePrompt, WithNoMainWindowNothingIsAnnouncedUntilOneOpens) {
  ui_test::close_main_windows();
  stage("9.4.0");
  QTest::qWait(400);
  EXPECT_TRUE(prompts_.opened.empty());
  EXPECT_FALSE(update().announced().has_value());
  window_ = open_main_window();
  ASSERT_NE(window_, nullptr);
  ASSERT_EQ(prompts_.opened.size(), 1u);
  EXPECT_EQ(prompts_.opened[0].parent, window_);
}

TEST_F(UpdatePrompt, AnAnswerAfterTheWindowClosedIsDropped) {
  stage("9.5.0");
  ASSERT_TRUE(wait_for([&] { return prompts_.opened.size() == 1; }));
  ui_test::close_main_windows();
  prompts_.answer(0, 0);
  EXPECT_FALSE(ui_state().update_prompt_open);
  EXPECT_EQ(staged_update_version(update()), "9.5.0");
}

}  // namespace
