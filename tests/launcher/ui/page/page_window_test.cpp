// The library page in the real main window: signed in (a password sign-in
// against the scripted accounts host), over a library of a dozen native
// games that the test fills and a release host nothing answers on. The
// keyboard reaches Install by Tab, the focus and the shelf's scroll stay
// while another game's download redraws the window, and Enter on Install
// runs the install, whose failure shows as the game's notice. Over a release
// host that serves the selected game, the focus follows the button that
// replaces the focused one when an install or an uninstall finishes.
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

#include "core/accounts/client.h"
#include "core/schema/timestamp.h"
#include "launcher/account/token_protection.h"
#include "launcher/account_ui/session_panel_account.h"
#include "launcher/library/account_link.h"
#include "launcher/ui/main_window.h"
#include "launcher/ui_kit/main_windows.h"
#include "launcher/views/library_view.h"
#include "tests/launcher/ui/support/ui_test_support.h"
#include "tests/support/nginx_host.h"
#include "tests/support/release_host.h"
#include "tests/support/support.h"
#include "tools/fake_accounts/fake_host.h"

namespace {

using launcher_core::InstallProgress;
using namespace olvane_launcher;
using launcher_core::InstallStage;
using olvane_fake::FakeHost;
using olvane_fake::Reply;
using ui_test::wait_for;

void collect(QQuickItem* item, std::vector<QQuickItem*>& out) {
  out.push_back(item);
  for (QQuickItem* child : item->childItems()) collect(child, out);
}

// The first visible item with this objectName in the window's item tree
// (delegates are items of their list, not QObject children of it).
QQuickItem* find_item(QQuickWindow& window, const char* id) {
  std::vector<QQuickItem*> items;
  collect(window.contentItem(), items);
  for (QQuickItem* item : items) {
    if (item->objectName() == QLatin1String(id) && item->isVisible()) return item;
  }
  return nullptr;
}

constexpr int games = 12;

std::string id_of(int g) { return "game-" + std::to_string(g); }

class PageWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ui_test::application();
    ::setenv("no_proxy", "*", 1);
    runtime_ = std::make_shared<launcher_core::Runtime>(2, 2);
    auto client = launcher_core::accounts::AccountsClient::create(host_.base_url(), "OlvaneLauncher/test");
    ASSERT_TRUE(client) << client.error();
    account::AccountOptions options;
    options.protection = account::fixed_key_token_protection(std::string(32, 'k'));
    const std::string issuer = launcher_core::accounts::accounts_origin(*client);
    account_ = std::make_shared<account::AccountState>(runtime_->executor(), std::move(*client), data_.path(),
                                                       [] {}, [](std::string) {}, issuer, std::move(options));
    host_.answer("POST", "/v1/sign-in",
                 Reply::json(200, R"({"subject":"subject-1","game":"launcher","isAnonymous":false,)"
                                  R"("email":"ada@example.com","sessionToken":"launcher-token"})"));
    auto signed_in = launcher_core::block_on(
        runtime_->executor(), account_ui::session_panel_account(account_)->sign_in_with_password("ada@example.com",
                                                                                                "password1"));
    ASSERT_TRUE(signed_in) << signed_in.error();

    // The release host is a port nothing listens on, or nginx over a folder
    // with the selected game's one file.
    std::string release_root = "http://127.0.0.1:" + std::to_string(test_support::closed_port()) + "/";
    std::optional<launcher_core::Release> served;
    std::vector<launcher_core::TrustedKey> keys;
    if (serve_selected_game_) {
      releases_.emplace(host_root_.path());
      served = ui_test::release_of(id_of(games - 1));
      served->files = {releases_->add_file("Game.exe", "the game's bytes", true)};
      releases_->publish(*served);
      keys.push_back(releases_->trusted_key());
      nginx_ = std::make_unique<test_support::NginxHost>(host_root_.path());
      release_root = nginx_->url();
    }
    auto store = launcher_core::Store::create(release_root, std::move(keys), "olvane-test", runtime_->blocking_pool());
    ASSERT_TRUE(store) << store.error();
    LibraryParts parts;
    parts.cache_dir = data_.path() / "Cache";
    parts.store = *store;
    parts.installer = std::make_shared<launcher_core::Installer>(data_.path() / "Games", *store, runtime_->blocking_pool());
    parts.changed = changed_.sender;
    parts.ui_requests = requests_.sender;
    parts.account = account_services(account_);
    parts.shipped_catalog = ui_test::catalog_of_games(games, *launcher_core::parse_timestamp("2026-01-01T00:00:00.000Z"));
    parts.executor = runtime_->executor();
    parts.blocking_pool = &runtime_->blocking_pool();
    library_ = std::make_shared<Library>(std::move(parts));
    {
      auto state = library_->lock_state();
      for (int g = 0; g < games; ++g) state->releases[id_of(g)] = ui_test::release_of(id_of(g));
      if (served) state->releases[id_of(games - 1)] = *served;
    }
    // The last game is selected; the first one downloads.
    test_support::write_file(data_.path() / "selected-game", id_of(games - 1));

    Shared shared;
    shared.runtime = runtime_;
    shared.data_folder = data_.path();
    shared.library = library_;
    shared.account = account_;
    window_ = open_main_window(shared);
    ASSERT_NE(window_, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_));
    view_ = window_->findChild<LibraryView*>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_NE(view_, nullptr);
    ASSERT_TRUE(wait_for([&] { return find_item(*window_, "primary-Install") != nullptr; }));
  }

  void TearDown() override {
    ui_test::close_main_windows();
    library_.reset();
    account_.reset();
    runtime_->shutdown();
  }

  // One redraw of the window, as a change notice gives it.
  void redraw() {
    const int before = view_->renders();
    view_->notify();
    ASSERT_TRUE(wait_for([&] { return view_->renders() > before; }));
    QCoreApplication::processEvents();
  }

  // Says yes to every question the library asks (Uninstall's confirmation).
  void answer_questions_yes() {
    while (std::optional<UiRequest> request = requests_.receiver.try_receive()) {
      if (auto* confirm = std::get_if<UiRequest::Confirm>(&request->value)) confirm->reply.send(true);
    }
  }

  // The objectName of the item that holds the keyboard focus.
  std::string focused() const {
    QQuickItem* item = window_->activeFocusItem();
    return item != nullptr ? item->objectName().toStdString() : "";
  }

  // Redraws (as change notices would) and answers questions until the
  // named button holds the focus.
  bool wait_for_focus_on(const std::string& id) {
    return wait_for(
        [&] {
          answer_questions_yes();
          redraw();
          return focused() == id;
        },
        std::chrono::seconds(60));
  }

  bool shows_ring(const char* id) {
    QQuickItem* item = find_item(*window_, id);
    return item != nullptr && item->property("border").value<QObject*>()->property("color").value<QColor>() ==
                                  QColor("#ECE9E4");
  }

  bool serve_selected_game_ = false;
  test_support::TempDir host_root_{"olvane-page-host"};
  std::optional<test_support::ReleaseFolder> releases_;
  std::unique_ptr<test_support::NginxHost> nginx_;
  test_support::TempDir data_{"olvane-page-window"};
  FakeHost host_;
  std::shared_ptr<launcher_core::Runtime> runtime_;
  account::SharedAccountState account_;
  UiChannel<Unit> changed_ = changed_channel();
  UiChannel<UiRequest> requests_ = ui_request_channel();
  SharedLibrary library_;
  QQuickWindow* window_ = nullptr;
  LibraryView* view_ = nullptr;
};

TEST_F(PageWindow, TabReachesInstallWhichKeepsItsFocusWhileAnotherGameDownloads) {
  // The header's Sign out (tab index 0) comes first, then the detail's button.
  QTest::keyClick(window_, Qt::Key_Tab);
  QTest::keyClick(window_, Qt::Key_Tab);
  QQuickItem* install = find_item(*window_, "primary-Install");
  ASSERT_NE(install, nullptr);
  ASSERT_TRUE(wait_for([&] { return window_->activeFocusItem() == install; }))
      << (window_->activeFocusItem() ? window_->activeFocusItem()->objectName().toStdString() : "nothing");
  redraw();  // the rings come on with Tab

  // The left arrow selects the game before; its card scrolls into view,
  // and its Install button is the same button, still focused.
  QQuickItem* shelf = find_item(*window_, "shelf");
  ASSERT_NE(shelf, nullptr);
  EXPECT_EQ(shelf->property("contentX").toDouble(), 0);
  QTest::keyClick(window_, Qt::Key_Left);
  ASSERT_TRUE(wait_for([&] { return view_->selected_game == id_of(games - 2); }));
  ASSERT_TRUE(wait_for([&] { return shelf->property("contentX").toDouble() > 0; }))
      << "the selected card is scrolled into view";
  EXPECT_EQ(window_->activeFocusItem(), install);
  EXPECT_EQ(find_item(*window_, "primary-Install"), install);
  const double scrolled = shelf->property("contentX").toDouble();

  {
    auto state = library_->lock_state();
    state->jobs[id_of(0)] = Job{launcher_core::CancelToken(), std::nullopt, JobKind::Install};
  }
  for (int step = 1; step <= 20; ++step) {
    record_job_progress(*library_, id_of(0),
                        InstallProgress{static_cast<std::uint64_t>(step) * 100, 2000, 0, 1, InstallStage::Fetching});
    redraw();
    ASSERT_EQ(window_->activeFocusItem(), install) << "step " << step;
    ASSERT_EQ(find_item(*window_, "primary-Install"), install) << "step " << step;
    ASSERT_DOUBLE_EQ(shelf->property("contentX").toDouble(), scrolled) << "step " << step;
  }
  QQuickItem* caption = find_item(*window_, "game-game-0-caption");
  ASSERT_NE(caption, nullptr);
  EXPECT_EQ(caption->property("text").toString(), "100%");
  ui_test::save_screenshot(*window_);

  // Enter installs; the release host does not answer, and the failure
  // becomes the game's notice below its status.
  QTest::keyClick(window_, Qt::Key_Return);
  ASSERT_TRUE(wait_for(
      [&] {
        redraw();
        return find_item(*window_, "detail-notice") != nullptr;
      },
      std::chrono::seconds(60)));
  EXPECT_FALSE(find_item(*window_, "detail-notice")->property("text").toString().isEmpty());
}

}  // namespace

namespace {

TEST_F(PageWindow, CardsFollowTheWindowsWidth) {
  QQuickItem* card = find_item(*window_, "game-game-0");
  ASSERT_NE(card, nullptr);
  EXPECT_FLOAT_EQ(card->width(), 150);  // twelve games do not fit at 1180
  // Wide enough for all twelve: (3000 - 96 - 11 x 14) / 12 = 229.17.
  window_->resize(3000, 740);
  ASSERT_TRUE(wait_for([&] { return std::abs(card->width() - 229.1667) < 0.01; })) << card->width();
  EXPECT_EQ(find_item(*window_, "shelf")->property("contentX").toDouble(), 0);
  ui_test::save_screenshot(*window_);
}

}  // namespace

namespace {

class ServedPageWindow : public PageWindow {
 protected:
  ServedPageWindow() { serve_selected_game_ = true; }
};

// Install and Uninstall replace the button that was pressed: Install by
// Cancel and then by Play, Uninstall by nothing while it runs and then by
// Install. The focus goes each time to the button that took its place (the
// primary action), its ring still on, so Enter and the next Tab go on from
// there rather than from the header.
TEST_F(ServedPageWindow, TheFocusMovesToTheButtonThatReplacesTheOneInstallAndUninstallTookAway) {
  QTest::keyClick(window_, Qt::Key_Tab);
  QTest::keyClick(window_, Qt::Key_Tab);
  ASSERT_TRUE(wait_for([&] { return focused() == "primary-Install"; })) << "focused: " << focused();
  redraw();  // the rings come on with Tab
  ASSERT_TRUE(shows_ring("primary-Install"));

  QTest::keyClick(window_, Qt::Key_Return);
  ASSERT_TRUE(wait_for_focus_on("primary-Play")) << "focused: " << focused();
  EXPECT_TRUE(shows_ring("primary-Play"));
  EXPECT_TRUE(std::filesystem::exists(data_.path() / "Games"));
  ui_test::save_screenshot(*window_, "PageWindow.FocusAfterInstall");

  // The next Tab goes on to the detail's next buttons, not back to the header.
  QTest::keyClick(window_, Qt::Key_Tab);
  EXPECT_TRUE(wait_for([&] { return focused() == "secondary-Repair"; })) << "focused: " << focused();
  QTest::keyClick(window_, Qt::Key_Tab);
  ASSERT_TRUE(wait_for([&] { return focused() == "secondary-Uninstall"; })) << "focused: " << focused();

  // Enter uninstalls (yes to the question); the game's Install button takes
  // the focus once the uninstall is done.
  QTest::keyClick(window_, Qt::Key_Return);
  ASSERT_TRUE(wait_for_focus_on("primary-Install")) << "focused: " << focused();
  EXPECT_TRUE(shows_ring("primary-Install"));
  ui_test::save_screenshot(*window_, "PageWindow.FocusAfterUninstall");

  // And Enter on it installs again.
  QTest::keyClick(window_, Qt::Key_Return);
  EXPECT_TRUE(wait_for_focus_on("primary-Play")) << "focused: " << focused();
}

}  // namespace
