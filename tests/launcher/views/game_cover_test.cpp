// The library page with the painted cover boxes: each card and the detail's
// backdrop ask the view's covers for their picture, one load per cover; the
// picture shows once loaded, the selected card wears the gold frame, a game
// without a cover shows its letter, and a failed load is tried again after
// its wait.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <QQuickView>
#include <QTest>

#include "core/runtime/runtime.h"
#include "launcher/views/game_card.h"
#include "launcher/views/library_page_view.h"
#include "launcher/views/root_frame.h"
#include "tests/launcher/views/cover_test_support.h"

namespace olvane_launcher::views {
namespace {

using namespace std::chrono_literals;
using launcher_core::CoverType;
using testing::find_by_id;

const std::string red_sha(64, 'a');
const std::string broken_sha(64, 'b');

GameRow row(const std::string& id, const std::string& name, std::optional<std::string> sha) {
  GameRow made;
  made.id = id;
  made.name = name;
  if (sha) made.cover = launcher_core::Cover{*sha, 100, CoverType::Png};
  made.status.value = GameStatus::Web{};
  return made;
}

class GameCovers : public ::testing::Test {
 protected:
  void SetUp() override {
    view_tests::application();
    loads_->answers[red_sha] = CoverImage{
        std::make_shared<const std::string>(view_tests::encoded(view_tests::solid(320, 180, Qt::red), "PNG")),
        CoverType::Png};
    covers_ = std::make_unique<CoverSource>([this] { ++redraws_; }, nullptr, runtime_.executor());
    covers_->map().loader = [loads = loads_](SharedLibrary, std::string sha) {
      return view_tests::fake_load(loads, std::move(sha));
    };
    covers_->map().retry_delay = 1500ms;
    page_ = std::make_unique<LibraryPageView>();
    window_ = std::make_unique<QQuickView>();
    window_->setInitialProperties({{"pageView", QVariant::fromValue(static_cast<QObject*>(page_.get()))},
                                   {"covers", QVariant::fromValue(static_cast<QObject*>(covers_.get()))},
                                   {"fontFamily", qt_font_family(".SystemUIFont")}});
    window_->setResizeMode(QQuickView::SizeRootObjectToView);
    window_->setColor(QColor("#0E1014"));
    window_->setSource(QUrl(QStringLiteral("qrc:/olvane/views/qml/LibraryPage.qml")));
    ASSERT_EQ(window_->status(), QQuickView::Ready) << window_->errors().value(0).toString().toStdString();
    window_->resize(1180, 688);
    page_->render(rows_, std::string("ember"), 1180, false);
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
  }

  void TearDown() override {
    window_.reset();
    page_.reset();
    covers_.reset();
    runtime_.shutdown();
  }

  CoverBox* box(const QString& id) { return qobject_cast<CoverBox*>(find_by_id(*window_, id)); }

  bool shows(const QString& id) {
    CoverBox* found = box(id);
    return found != nullptr && found->shows_image();
  }

  QColor pixel_at_centre(QQuickItem* item) {
    const QImage image = window_->grabWindow();
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    return image.pixelColor(static_cast<int>(centre.x()), static_cast<int>(centre.y()));
  }

  launcher_core::Runtime runtime_{1, 1};
  std::shared_ptr<view_tests::FakeLoads> loads_ = std::make_shared<view_tests::FakeLoads>();
  std::vector<GameRow> rows_{row("ember", "ember drift", red_sha), row("twin", "Twin", red_sha),
                             row("moss", "moss lane", std::nullopt), row("tallow", "Tallowreach", broken_sha)};
  std::unique_ptr<CoverSource> covers_;
  std::unique_ptr<LibraryPageView> page_;
  std::unique_ptr<QQuickView> window_;
  int redraws_ = 0;
};

TEST_F(GameCovers, CardsAndTheBackdropShowTheirCoverLoadedOnce) {
  ASSERT_TRUE(QTest::qWaitFor([&] { return shows("cover-ember") && shows("cover-twin"); }, 20000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return shows("backdrop-cover"); }, 20000));
  // Two games and the backdrop share one cover: one load, one picture.
  EXPECT_EQ(loads_->calls_of(red_sha), 1);
  EXPECT_EQ(box("cover-ember")->cover(), box("cover-twin")->cover());
  EXPECT_EQ(box("cover-ember")->cover(), box("backdrop-cover")->cover());
  // The card boxes fill the card's cover slot: framed, gold for the
  // selected game, faint white for the others; the backdrop is unframed.
  CoverBox* selected = box("cover-ember");
  EXPECT_EQ(selected->width(), page_->card_width());
  EXPECT_EQ(selected->radius(), 10);
  EXPECT_EQ(selected->border_width(), 2);
  EXPECT_EQ(selected->border_color(), QColor("#F2C46D"));
  EXPECT_EQ(box("cover-twin")->border_color(), QColor::fromRgba(qRgba(255, 255, 255, 20)));
  EXPECT_EQ(box("backdrop-cover")->border_width(), 0);
  EXPECT_EQ(box("backdrop-cover")->letter_size(), 120);
  EXPECT_EQ(selected->letter_size(), 22);
  // The selected card is drawn at full opacity.
  EXPECT_EQ(pixel_at_centre(box("cover-ember")), QColor(Qt::red));

  // A game without a cover: its letter on the gradient, nothing asked.
  CoverBox* moss = box("cover-moss");
  ASSERT_NE(moss, nullptr);
  EXPECT_EQ(moss->letter(), "M");
  EXPECT_FALSE(moss->shows_image());
  EXPECT_FALSE(covers_->map().entries().contains(""));
  view_tests::save_screenshot(window_->grabWindow(), "game-covers-loaded");
}

TEST_F(GameCovers, AFailedCoverKeepsItsLetterAndIsTriedAgainAfterItsWait) {
  ASSERT_TRUE(QTest::qWaitFor([&] { return loads_->calls_of(broken_sha) == 1; }, 20000));
  QTest::qWait(500);
  EXPECT_EQ(loads_->calls_of(broken_sha), 1);
  EXPECT_FALSE(shows("cover-tallow"));
  EXPECT_EQ(box("cover-tallow")->letter(), "T");
  // After its wait the request is forgotten, the boxes ask again, and the
  // cover now loads.
  {
    std::lock_guard lock(loads_->mutex);
    loads_->answers[broken_sha] = loads_->answers[red_sha];
  }
  ASSERT_TRUE(QTest::qWaitFor([&] { return shows("cover-tallow"); }, 20000));
  EXPECT_EQ(loads_->calls_of(broken_sha), 2);
  EXPECT_GT(redraws_, 0);
}


// The shelf's heading rule is one pixel high. Five cards' cover height
// (132.75) puts the shelf at a quarter pixel, where the software scene graph
// lost the rule once the backdrop under it was painted again with its
// cover: the pictures the tests save showed no rule. The shelf now sits on
// whole pixels, and the rule is there before and after the covers arrive.
TEST_F(GameCovers, TheRuleAfterAllGamesStaysWhenTheCoversArriveAfterTheFirstFrame) {
  QQuickItem* rule = find_by_id(*window_, "shelf-rule");
  ASSERT_NE(rule, nullptr);
  const auto rule_colour = [&] {
    const QImage image = window_->grabWindow();
    const QPointF middle = rule->mapToScene(QPointF(rule->width() / 2, 0.5));
    return image.pixelColor(static_cast<int>(middle.x()), static_cast<int>(middle.y()));
  };
  EXPECT_EQ(rule_colour(), QColor("#262B36"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return shows("backdrop-cover") && shows("cover-ember"); }, 20000));
  EXPECT_EQ(rule_colour(), QColor("#262B36")) << "the rule after ALL GAMES is drawn over the loaded backdrop";
  view_tests::save_screenshot(window_->grabWindow(), "game-covers-rule-after-late-covers");
}

}  // namespace
}  // namespace olvane_launcher::views
