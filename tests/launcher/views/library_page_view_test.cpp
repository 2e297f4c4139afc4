// The library page on the offscreen platform over a real library filled by
// the test (no network): what installed, installing, updatable, running and
// locked games show, "No games yet.", bad input that must stay inside its
// box, and that the focused button and the shelf's scroll survive the
// redraws of a download. Each look is saved as a screenshot.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <memory>
#include <string>

#include <QQuickView>
#include <QTest>

#include "core/runtime/runtime.h"
#include "core/schema/timestamp.h"
#include "launcher/library/library.h"
#include "launcher/shipped/shipped.h"
#include "launcher/ui_kit/focus.h"
#include "launcher/views/library_page_view.h"
#include "launcher/views/root_frame.h"
#include "tests/launcher/ui/support/ui_test_support.h"
#include "tests/launcher/views/view_test_support.h"

namespace olvane_launcher::views {
namespace {

using launcher_core::Catalog;
using launcher_core::CatalogGame;
using launcher_core::InstallProgress;
using launcher_core::InstallState;
using launcher_core::Release;
using launcher_core::Task;
using namespace testing;
using launcher_core::InstallStage;
using ui_test::release_of;

// Finishes with no grant and awaits nothing, so a caller never waits on a network here. The
// unnamed string is taken by value because a coroutine may outlive its caller's arguments.
Task<std::optional<GameSessionGrant>> no_session(std::string) { co_return std::nullopt; }

// The account as the page's games see it: a verdict and a waitlist place per
// game (may play when none is set).
struct TestAccount {
  // Keyed by game id, as the library's maps are.
  std::map<std::string, AccessVerdict> verdicts;
  std::map<std::string, account::WaitlistPlace> places;
};

// The lambdas that look up a game share ownership of the account and read its maps at call time,
// so a test may still fill in verdicts and places after make_library().
AccountServices services_of(std::shared_ptr<TestAccount> account) {
  AccountServices services;
  services.is_signed_in = [] { return true; };
  // The game's Access rules are ignored: the verdict is whatever the test wrote down for this id,
  // and the answer comes at once.
  services.schedule_access_refresh = [account](const std::string& id, const launcher_core::Access&) {
    auto found = account->verdicts.find(id);
    return found == account->verdicts.end() ? AccessVerdict::MayPlay : found->second;
  };
  // The return type is spelled out because the two returns, nullopt and a place, would not deduce
  // to one type.
  services.saved_waitlist_place = [account](const std::string& id) -> std::optional<account::WaitlistPlace> {
    auto found = account->places.find(id);
    if (found == account->places.end()) return std::nullopt;
    return found->second;
  };
  services.game_session = [](std::string id) { return no_session(std::move(id)); };
  // Returns false without running the callback, so nothing that needs a subject happens although
  // is_signed_in says true.
  services.with_subject = [](const std::string&, const std::function<void(const std::string&)>&) { return false; };
  services.handoff_path = [](const std::string&) -> std::optional<std::filesystem::path> { return std::nullopt; };
  services.remove_handoff_file = [](const std::string&) {};
  return services;
}

// Throws instead of asserting, since gtest's ASSERT macros work only in functions returning void.
// An exception still fails the test that called it.
Catalog shipped_catalog() {
  auto compiled = compile_shipped_catalog(shipped_catalog_issued_at());
  if (!compiled) throw std::runtime_error(compiled.error());
  return compiled->catalog;
}

// The version is copied from the release, so the two records of it in the state agree. Whether the
// page sees an update then depends on what the test puts into `releases`. The timestamp is
// dereferenced unchecked, so the literal has to parse.
InstallState installed(const Release& release) {
  return InstallState{1, release.version, release, *launcher_core::parse_timestamp("2026-11-01T00:00:00.000Z")};
}

// A test calls make_library(), fills the library's state, sets selected_ and focus_rings_, and
// then calls open(). After open(), a change of the state reaches the page only through another
// render().
class LibraryPageWindow : public ::testing::Test {
 protected:
  void SetUp() override { application(); }

  // The order matters: the window's QML holds a plain pointer to the page, so the window goes
  // first. The library holds the runtime's executor and a pointer to its blocking pool, so it goes
  // before the runtime shuts down.
  void TearDown() override {
    window_.reset();
    page_.reset();
    library_.reset();
    runtime_.shutdown();
  }

  // Parts that are not set here keep their defaults; no store or installer is given, so tests
  // write releases, installs and jobs straight into the locked state.
  void make_library(Catalog catalog) {
    LibraryParts parts;
    parts.changed = changed_.sender;
    parts.ui_requests = requests_.sender;
    parts.account = services_of(account_);
    parts.shipped_catalog = std::move(catalog);
    parts.executor = runtime_.executor();
    // A plain pointer into runtime_, which therefore has to outlive the library.
    parts.blocking_pool = &runtime_.blocking_pool();
    library_ = std::make_shared<Library>(std::move(parts));
  }

  // The first render comes before show(), so the window already has its rows when it is first
  // exposed. A failed ASSERT in here returns from open() only; the test body goes on.
  void open(int width = 1180, int height = 688) {
    page_ = std::make_unique<LibraryPageView>(LibraryPageView::Hooks{
        [this](const std::string& id, LibraryAction action) { clicks_.emplace_back(id, action); }, {},
        [this] {
          // The page may ask before the window is made or when nothing has focus; both give an
          // empty name.
          QQuickItem* focused = window_ ? window_->activeFocusItem() : nullptr;
          return focused != nullptr ? focused->objectName() : QString();
        }});
    window_ = std::make_unique<QQuickView>();
    // Initial properties are applied while the root object is created, so they must be set before
    // setSource(). The page goes in as a plain QObject pointer and stays owned by the fixture.
    window_->setInitialProperties({{"pageView", QVariant::fromValue(static_cast<QObject*>(page_.get()))},
                                   {"fontFamily", qt_font_family(".SystemUIFont")}});
    window_->setResizeMode(QQuickView::SizeRootObjectToView);
    window_->setColor(QColor("#0E1014"));
    window_->setSource(QUrl(QStringLiteral("qrc:/olvane/views/qml/LibraryPage.qml")));
    ASSERT_EQ(window_->status(), QQuickView::Ready) << window_->errors().value(0).toString().toStdString();
    // Resized before the render, because render() passes the window's current width to the page.
    window_->resize(width, height);
    render();
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
  }

  // Reads the rows afresh from the library, then runs the pending events so that the QML can take
  // up the change before the test looks at it.
  void render() {
    page_->render(game_rows(*library_), selected_, static_cast<float>(window_->width()), focus_rings_);
    QCoreApplication::processEvents();
  }

  // One name per test, such as library-page-NoGamesYet; a second screenshot under this name in the
  // same test would use the same name again.
  std::string screenshot_name() {
    return std::string("library-page-") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }

  // Grabs the whole window on each call. The scene position is used directly as an image position,
  // which holds while one scene unit is one image pixel, and fractions are cut off. The item must
  // not be null.
  QColor pixel(QQuickItem* item, QPointF at) {
    const QImage image = window_->grabWindow();
    const QPointF scene = item->mapToScene(at);
    return image.pixelColor(static_cast<int>(scene.x()), static_cast<int>(scene.y()));
  }

  // Declared ahead of library_, so it is also destroyed after it, even when a test ends early.
  launcher_core::Runtime runtime_{1, 1};
  // Only the senders of the two channels are handed out and nothing here reads them, so a change
  // notice does not redraw the page: the tests call render() themselves.
  UiChannel<Unit> changed_ = changed_channel();
  UiChannel<UiRequest> requests_ = ui_request_channel();
  std::shared_ptr<TestAccount> account_ = std::make_shared<TestAccount>();
  SharedLibrary library_;
  std::optional<std::string> selected_;
  bool focus_rings_ = false;
  std::unique_ptr<LibraryPageView> page_;
  std::unique_ptr<QQuickView> window_;
  // The page's presses in order, as game id and action; staying empty is how a test proves that a
  // button is inert.
  std::vector<std::pair<std::string, LibraryAction>> clicks_;
};

TEST_F(LibraryPageWindow, NoGamesYet) {
  make_library(Catalog{});
  // The empty catalog has no such game, so a selection left over from elsewhere must not bring up
  // the detail part.
  selected_ = "glimmer-keep";
  open();
  EXPECT_TRUE(shows_text(*window_, "No games yet."));
  EXPECT_TRUE(shows_text(*window_, "ALL GAMES"));
  QQuickItem* count = find_by_id(*window_, "shelf-count");
  ASSERT_NE(count, nullptr);
  EXPECT_EQ(count->property("text").toString(), "0");
  EXPECT_EQ(find_by_id(*window_, "detail"), nullptr);
  // The shelf stays in place without games; only its cards are missing.
  ASSERT_NE(find_by_id(*window_, "shelf"), nullptr);
  EXPECT_EQ(find_by_id(*window_, "shelf")->property("count").toInt(), 0);
  save_screenshot(*window_, screenshot_name());
}

TEST_F(LibraryPageWindow, InstalledGame) {
  make_library(shipped_catalog());
  {
    // The inner block ends the lock before open() reads the same library for its rows.
    auto state = library_->lock_state();
    const Release v1 = release_of("glimmer-keep", "1.4.2", "2026-10-01T00:00:00.000Z", 3'500'000'000);
    // The same release is both the newest one and the installed one, which is what makes the page
    // say "up to date".
    state->releases["glimmer-keep"] = v1;
    state->installs["glimmer-keep"] = installed(v1);
  }
  selected_ = "glimmer-keep";
  open();
  EXPECT_TRUE(shows_text(*window_, "Glimmer Keep"));
  EXPECT_TRUE(shows_text(*window_, "Hold the last lit castle through the long night."));
  EXPECT_TRUE(shows_text(*window_, QString::fromUtf8("Version 1.4.2 \u00b7 up to date")));
  QQuickItem* play = find_by_id(*window_, "primary-Play");
  ASSERT_NE(play, nullptr);
  for (const char* id : {"secondary-Repair", "secondary-Uninstall", "secondary-Website", "detail", "shelf",
                         "game-glimmer-keep", "game-quenmire"})
    EXPECT_NE(find_by_id(*window_, id), nullptr) << id;
  EXPECT_EQ(find_by_id(*window_, "progress-track"), nullptr);
  // The accent look, left of the label.
  EXPECT_EQ(pixel(play, {8, play->height() / 2}), QColor("#F2C46D"));
  QQuickItem* caption = find_by_id(*window_, "game-glimmer-keep-caption");
  ASSERT_NE(caption, nullptr);
  EXPECT_EQ(caption->property("text").toString(), "Installed");
  // The backdrop's wash and gradients never hide the title's column.
  EXPECT_GT(find_by_id(*window_, "detail-title")->width(), 500);
  save_screenshot(*window_, screenshot_name());

  // Tab goes from the primary button through the secondary ones in order.
  play->forceActiveFocus(Qt::TabFocusReason);
  // Four Tabs from Play pass the three secondary buttons and come back to Play, so the shelf's
  // cards are not among the Tab stops.
  for (const char* id : {"secondary-Repair", "secondary-Uninstall", "secondary-Website", "primary-Play"}) {
    ASSERT_TRUE(move_focus(*window_, true));
    EXPECT_EQ(window_->activeFocusItem()->objectName(), id);
  }

  // mouseClick takes window coordinates, hence the mapping from the button's own.
  QTest::mouseClick(window_.get(), Qt::LeftButton, {}, play->mapToScene({20, play->height() / 2}).toPoint());
  ASSERT_EQ(clicks_.size(), 1u);
  EXPECT_EQ(clicks_[0], std::make_pair(std::string("glimmer-keep"), LibraryAction::Play));
}

TEST_F(LibraryPageWindow, InstallingAtFortyPercent) {
  make_library(shipped_catalog());
  {
    auto state = library_->lock_state();
    state->releases["quenmire"] = release_of("quenmire", "2.0.0", "2026-10-01T00:00:00.000Z", 1'000'000'000);
    // 400,000,000 of 1,000,000,000 bytes is the 40% of the caption and the bar. The text counts a
    // MB as 1,048,576 bytes and rounds: 381.47 gives 381 and 953.67 gives 954.
    state->jobs["quenmire"] =
        Job{launcher_core::CancelToken(), InstallProgress{400'000'000, 1'000'000'000, 1, 3, InstallStage::Fetching},
            JobKind::Install};
  }
  selected_ = "quenmire";
  open();
  EXPECT_TRUE(shows_text(*window_, "Installing: 381 MB of 954 MB"));
  QQuickItem* cancel = find_by_id(*window_, "primary-Cancel");
  ASSERT_NE(cancel, nullptr);
  EXPECT_NE(pixel(cancel, {8, cancel->height() / 2}), QColor("#F2C46D"));  // quiet, not accent
  QQuickItem* track = find_by_id(*window_, "progress-track");
  QQuickItem* fill = find_by_id(*window_, "progress-fill");
  ASSERT_NE(track, nullptr);
  ASSERT_NE(fill, nullptr);
  EXPECT_EQ(track->width(), 420);
  // 40% of the track's 420 is 168; the tolerance only allows for floating-point error.
  EXPECT_NEAR(fill->width(), 168, 0.01);
  // With the fill ending at 168, x = 100 lies on it and x = 300 lies on the bare track.
  EXPECT_EQ(pixel(track, {100, 3}), QColor("#F2C46D"));
  EXPECT_NE(pixel(track, {300, 3}), QColor("#F2C46D"));
  EXPECT_EQ(find_by_id(*window_, "game-quenmire-caption")->property("text").toString(), "40%");
  save_screenshot(*window_, screenshot_name());
}

TEST_F(LibraryPageWindow, UpdateAvailable) {
  make_library(shipped_catalog());
  {
    auto state = library_->lock_state();
    const Release v1 = release_of("glimmer-keep", "1.0.0", "2026-10-01T00:00:00.000Z", 100);
    state->installs["glimmer-keep"] = installed(v1);
    // 12,582,912 bytes is 12 times 1,048,576, the "12 MB" of the text. The size shown is the new
    // release's, not the 100 bytes of the installed one.
    state->releases["glimmer-keep"] = release_of("glimmer-keep", "1.1.0", "2026-11-01T00:00:00.000Z", 12'582'912);
  }
  selected_ = "glimmer-keep";
  open();
  EXPECT_TRUE(shows_text(*window_,
                         QString::fromUtf8("Version 1.0.0 installed \u00b7 1.1.0 is available (12 MB to download)")));
  // With an update at hand, Update takes the primary place and Play moves to the secondary
  // buttons.
  for (const char* id : {"primary-Update", "secondary-Play", "secondary-Repair", "secondary-Uninstall"})
    EXPECT_NE(find_by_id(*window_, id), nullptr) << id;
  EXPECT_EQ(find_by_id(*window_, "game-glimmer-keep-caption")->property("text").toString(), "Update available");
  save_screenshot(*window_, screenshot_name());
}

TEST_F(LibraryPageWindow, RunningGame) {
  make_library(shipped_catalog());
  {
    auto state = library_->lock_state();
    const Release v1 = release_of("quenmire", "2.0.0", "2026-10-01T00:00:00.000Z", 100);
    state->installs["quenmire"] = installed(v1);
    state->releases["quenmire"] = v1;
    // Installed and newest release are the same, so this entry alone turns the page from ready to
    // play into playing.
    state->launched.insert("quenmire");
  }
  selected_ = "quenmire";
  open();
  EXPECT_TRUE(shows_text(*window_, "Playing now"));
  QQuickItem* playing = find_by_id(*window_, "primary-Play");
  ASSERT_NE(playing, nullptr);
  // The inert pill is no Tab stop: Tab only ever reaches "Visit website".
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(move_focus(*window_, true));
    EXPECT_EQ(window_->activeFocusItem()->objectName(), "secondary-Website");
  }
  EXPECT_EQ(find_by_id(*window_, "secondary-Repair"), nullptr);
  EXPECT_NE(find_by_id(*window_, "secondary-Website"), nullptr);
  EXPECT_EQ(find_by_id(*window_, "game-quenmire-caption")->property("text").toString(), "Playing");
  // The pill keeps the name primary-Play, so the click lands on a real item and the empty list
  // below shows that it did nothing.
  QTest::mouseClick(window_.get(), Qt::LeftButton, {}, playing->mapToScene({20, playing->height() / 2}).toPoint());
  EXPECT_TRUE(clicks_.empty());  // inert
  save_screenshot(*window_, screenshot_name());
}

TEST_F(LibraryPageWindow, LockedWithAWaitlistPlace) {
  make_library(shipped_catalog());
  // Set after the library was made; it still counts, because the services look into the shared
  // account when asked.
  account_->verdicts["glimmer-keep"] = AccessVerdict::Locked;
  account_->places["glimmer-keep"] = account::WaitlistPlace::waiting(1234, 56789);
  selected_ = "glimmer-keep";
  open();
  EXPECT_TRUE(shows_text(*window_, "#1,234"));
  EXPECT_TRUE(shows_text(*window_, QString::fromUtf8("in line for the beta \u00b7 56,789 waiting")));
  QQuickItem* offer = find_by_id(*window_, "primary-Offer");
  QQuickItem* waitlist = find_by_id(*window_, "primary-Waitlist");
  ASSERT_NE(offer, nullptr);
  ASSERT_NE(waitlist, nullptr);
  EXPECT_TRUE(shows_text(*window_, "Get early access"));
  EXPECT_TRUE(shows_text(*window_, "Move up the waitlist"));
  // Both buttons are primary by name, but only the offer wears the accent colour.
  EXPECT_EQ(pixel(offer, {8, offer->height() / 2}), QColor("#F2C46D"));
  EXPECT_NE(pixel(waitlist, {8, waitlist->height() / 2}), QColor("#F2C46D"));
  EXPECT_NE(find_by_id(*window_, "secondary-Website"), nullptr);
  EXPECT_EQ(find_by_id(*window_, "game-glimmer-keep-caption")->property("text").toString(), "Waitlist #1,234");
  save_screenshot(*window_, screenshot_name());
}

TEST_F(LibraryPageWindow, BadInputStaysInsideItsBox) {
  Catalog catalog = shipped_catalog();
  // The releases and jobs below use the id glimmer-keep, so the test relies on that game being
  // first in the catalog.
  CatalogGame& game = catalog.games[0];
  // One word without a space, so wrapping between words cannot make it fit.
  game.name = std::string(3000, 'W');
  game.tagline.clear();
  // 300 times 15 characters gives a tagline of 4,500.
  for (int i = 0; i < 300; ++i) game.tagline += "a long tagline ";
  game.description = "<b>bold</b> &amp; <a href='x'>link</a>\n\n\n\n\n\n\n\n<i>second</i>";
  make_library(std::move(catalog));
  {
    auto state = library_->lock_state();
    state->releases["glimmer-keep"] = release_of("glimmer-keep", "1.0.0", "2026-10-01T00:00:00.000Z", UINT64_MAX);
    // No bytes of a total of none, and 13 files of 12: a share worked out from either pair has to
    // cope with a zero total or with more than the whole.
    state->jobs["glimmer-keep"] = Job{launcher_core::CancelToken(),
                                      InstallProgress{0, 0, 13, 12, InstallStage::Fetching}, JobKind::Repair};
  }
  selected_ = "glimmer-keep";
  open();
  QQuickItem* content = find_by_id(*window_, "detail-content");
  QQuickItem* title = find_by_id(*window_, "detail-title");
  ASSERT_NE(content, nullptr);
  ASSERT_NE(title, nullptr);
  EXPECT_LE(title->width(), content->width());
  EXPECT_EQ(title->property("textFormat").toInt(), 0 /* Text.PlainText */);
  EXPECT_TRUE(shows_text(*window_, "<b>bold</b> &amp; <a href='x'>link</a>"));
  EXPECT_TRUE(shows_text(*window_, "Repairing: checking files (13 of 12)"));
  QQuickItem* track = find_by_id(*window_, "progress-track");
  QQuickItem* fill = find_by_id(*window_, "progress-fill");
  ASSERT_NE(track, nullptr);
  // More files than the total must not push the fill past its track, nor the caption below past
  // 100%.
  EXPECT_LE(fill->width(), track->width());
  EXPECT_EQ(find_by_id(*window_, "game-glimmer-keep-caption")->property("text").toString(), "100%");
  QQuickItem* name = find_by_id(*window_, "game-glimmer-keep-name");
  EXPECT_LE(name->width(), page_->card_width());
  save_screenshot(*window_, screenshot_name());

  // The lock lives in a temporary and ends with this statement, before render() reads the library.
  // With the job gone, the text turns from progress to version and size.
  library_->lock_state()->jobs.clear();
  render();
  // UINT64_MAX is just under 2^64 bytes; divided by the 2^40 of a TB, it rounds to 2^24, or
  // 16777216.
  EXPECT_TRUE(shows_text(*window_, QString::fromUtf8("Version 1.0.0 \u00b7 16777216 TB")));
}

// A download of another game redraws the page ten times a second: the
// focused Install button, its ring and the shelf's scroll stay put, and the
// downloading game's card shows each step.
TEST_F(LibraryPageWindow, FocusAndShelfScrollSurviveADownload) {
  Catalog catalog = ui_test::catalog_of_games(12, shipped_catalog_issued_at());
  make_library(std::move(catalog));
  {
    auto state = library_->lock_state();
    for (int g = 0; g < 12; ++g) {
      const std::string id = "game-" + std::to_string(g);
      state->releases[id] = release_of(id, "1.0.0", "2026-10-01T00:00:00.000Z", 1000);
    }
    // A job that has not reported yet: it has no progress until the loop below records the first
    // step.
    state->jobs["game-11"] = Job{launcher_core::CancelToken(), std::nullopt, JobKind::Install};
  }
  selected_ = "game-10";
  // Set before open(), whose first render already passes it on; the ring's pixel is checked after
  // the loop.
  focus_rings_ = true;
  open();
  QQuickItem* install = find_by_id(*window_, "primary-Install");
  ASSERT_NE(install, nullptr);
  install->forceActiveFocus(Qt::TabFocusReason);
  ASSERT_TRUE(install->hasActiveFocus());
  QQuickItem* shelf = find_by_id(*window_, "shelf");
  ASSERT_NE(shelf, nullptr);
  page_->scroll_to_card(11);
  ASSERT_TRUE(wait_until([&] { return shelf->property("contentX").toDouble() > 0; }));
  const double scrolled = shelf->property("contentX").toDouble();
  // The card's name is "game-" plus the game's id, and the id itself is "game-11".
  QQuickItem* card = find_by_id(*window_, "game-game-11");
  ASSERT_NE(card, nullptr);
  QQuickItem* hovered = find_by_id(*window_, "game-game-9");
  ASSERT_NE(hovered, nullptr);
  // Hover is a good witness: a card built anew under a mouse that does not move could lose it.
  // game-9 is neither the selected game nor the downloading one.
  QTest::mouseMove(window_.get(), hovered->mapToScene({20, 20}).toPoint());
  ASSERT_TRUE(wait_until([&] { return hovered->opacity() == 1.0; }));

  // Each step adds 50 of 1,000 bytes, so the caption climbs by 5%: step 1 shows 5%, step 20 shows
  // 100%.
  for (int step = 1; step <= 20; ++step) {
    record_job_progress(*library_, "game-11",
                        InstallProgress{static_cast<std::uint64_t>(step) * 50, 1000, 0, 1, InstallStage::Fetching});
    render();
    // Compares the items themselves, not their names: a button replaced by an equal one would pass
    // by name, yet it would have lost the focus.
    ASSERT_EQ(window_->activeFocusItem(), install) << "step " << step;
    ASSERT_EQ(find_by_id(*window_, "primary-Install"), install) << "step " << step;
    ASSERT_EQ(find_by_id(*window_, "game-game-11"), card) << "step " << step;
    ASSERT_DOUBLE_EQ(shelf->property("contentX").toDouble(), scrolled) << "step " << step;
    ASSERT_EQ(hovered->opacity(), 1.0) << "step " << step;  // still hovered
    ASSERT_EQ(find_by_id(*window_, "game-game-11-caption")->property("text").toString(),
              QString::number(step * 5) + "%");
  }
  EXPECT_EQ(pixel(install, {1, install->height() / 2}), QColor("#ECE9E4"));  // the ring
  save_screenshot(*window_, screenshot_name());

  // The selected game's own download keeps its Cancel button focused too.
  selected_ = "game-11";
  render();
  QQuickItem* cancel = find_by_id(*window_, "primary-Cancel");
  ASSERT_NE(cancel, nullptr);
  cancel->forceActiveFocus(Qt::TabFocusReason);
  // The same finished progress is recorded five times over, so this also covers redraws in which
  // nothing changed.
  for (int step = 1; step <= 5; ++step) {
    record_job_progress(*library_, "game-11", InstallProgress{1000, 1000, 1, 1, InstallStage::Finishing});
    render();
    ASSERT_EQ(window_->activeFocusItem(), cancel);
  }
  // Space presses whatever has the focus, so the click that arrives also shows that Cancel answers
  // the keyboard.
  QTest::keyClick(window_.get(), Qt::Key_Space);
  ASSERT_EQ(clicks_.size(), 1u);
  EXPECT_EQ(clicks_[0], std::make_pair(std::string("game-11"), LibraryAction::Cancel));
}

}  // namespace
}  // namespace olvane_launcher::views

namespace olvane_launcher::views {
namespace {

// A button's press hands its action back as the enum's value: every action
// reaches the page's hook as itself, and a number that names no action (a
// button of a newer action the list does not reach) reaches nothing. A new
// action added after the last one without moving last_library_action would
// have no name here and fail.
TEST(ActionPresses, EveryActionComesBackAsItselfAndNoOtherNumberDoes) {
  // Declared before the page, whose hook writes to it by reference, so it outlives the page.
  std::vector<LibraryAction> pressed;
  LibraryPageView page(
      LibraryPageView::Hooks{[&](const std::string&, LibraryAction action) { pressed.push_back(action); }, {}, {}});
  std::vector<std::string> names;
  // Relies on the actions being numbered from 0 to last_library_action without gaps.
  for (int value = 0; value <= static_cast<int>(last_library_action); ++value) {
    page.actionClicked("game", value);
    // An ASSERT, because back() on an empty vector is undefined if the press never arrived.
    ASSERT_EQ(pressed.size(), static_cast<std::size_t>(value + 1));
    EXPECT_EQ(static_cast<int>(pressed.back()), value);
    names.emplace_back(library_action_name(pressed.back()));
    EXPECT_FALSE(names.back().empty()) << value;
  }
  // A set drops duplicates, so the sizes match only when no two actions share a name.
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size()) << "one name per action";
  const auto past_the_last = static_cast<LibraryAction>(static_cast<int>(last_library_action) + 1);
  EXPECT_TRUE(library_action_name(past_the_last).empty()) << "an action after the last one";
  // One past the last and one below the first: neither may reach the hook, so the count stays at
  // one press per named action.
  page.actionClicked("game", static_cast<int>(last_library_action) + 1);
  page.actionClicked("game", -1);
  EXPECT_EQ(pressed.size(), names.size());
}

}  // namespace
}  // namespace olvane_launcher::views
