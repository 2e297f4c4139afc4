// The covers map of a root view: one load per cover, the picture stored and
// redrawn when it arrives, a failed load forgotten after its wait so that the
// next render tries again, and loads that end after the view is gone.
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <optional>
#include <string>
#include <thread>


#include <QObject>
#include <QTest>

#include <gtest/gtest.h>

#include "core/runtime/runtime.h"
#include "launcher/views/game_card.h"
#include "tests/launcher/views/cover_test_support.h"

namespace {

using namespace olvane_launcher;
using namespace olvane_launcher;
using namespace std::chrono_literals;
using launcher_core::CoverType;
using view_tests::fake_load;
using view_tests::FakeLoads;

const std::string sha_a(64, 'a');
const std::string sha_b(64, 'b');

CoverImage png_cover(QColor colour) {
  return {std::make_shared<const std::string>(view_tests::encoded(view_tests::solid(32, 18, colour), "PNG")),
          CoverType::Png};
}

GameRow row_with_cover(const std::string& id, const std::string& name, std::optional<std::string> sha) {
  GameRow row;
  row.id = id;
  row.name = name;
  if (sha) row.cover = launcher_core::Cover{*sha, 100, CoverType::Png};
  return row;
}

class CoversMap : public ::testing::Test {
 protected:
  void SetUp() override {
    view_tests::application();
    view_ = std::make_unique<QObject>();
    covers_ = std::make_unique<CoverMap>(*view_, [this] { ++notified_; }, nullptr, runtime_.executor());
    covers_->loader = [loads = loads_](SharedLibrary, std::string sha) { return fake_load(loads, std::move(sha)); };
  }
  void TearDown() override {
    covers_.reset();
    view_.reset();
    runtime_.shutdown();
    QTest::qWait(20);
  }

  launcher_core::Runtime runtime_{2, 1};
  std::shared_ptr<FakeLoads> loads_ = std::make_shared<FakeLoads>();
  std::unique_ptr<QObject> view_;
  std::unique_ptr<CoverMap> covers_;
  int notified_ = 0;
};

TEST_F(CoversMap, ACoverIsLoadedOnceAndSharedByEveryBoxThatShowsIt) {
  loads_->answers[sha_a] = png_cover(Qt::red);
  const GameRow first = row_with_cover("one", "one", sha_a);
  const GameRow second = row_with_cover("two", "two", sha_a);

  // The first render asks; every render until the load ends gets no picture
  // and starts nothing more: the card, another game with the same cover and
  // the detail's backdrop share one request.
  EXPECT_EQ(game_card(*covers_, first, card_letter_size).image, nullptr);
  ASSERT_TRUE(covers_->entries().contains(sha_a));
  EXPECT_EQ(covers_->entries().at(sha_a), nullptr);
  EXPECT_EQ(game_card(*covers_, second, card_letter_size).image, nullptr);
  EXPECT_EQ(game_card(*covers_, first, backdrop_letter_size).image, nullptr);

  ASSERT_TRUE(QTest::qWaitFor([&] { return notified_ == 1; }, 20000));
  const SharedCover image = game_card(*covers_, first, card_letter_size).image;
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(game_card(*covers_, second, card_letter_size).image, image);
  EXPECT_EQ(game_card(*covers_, first, backdrop_letter_size).image, image);
  EXPECT_EQ(image->type(), CoverType::Png);
  EXPECT_EQ(covers_->loads_started(), 1u);
  EXPECT_EQ(loads_->calls_of(sha_a), 1);
  QTest::qWait(100);
  EXPECT_EQ(notified_, 1);
}

TEST_F(CoversMap, ARowWithoutACoverShowsItsLetterAndAsksForNothing) {
  const CoverBoxModel model = game_card(*covers_, row_with_cover("moss", "moss lane", std::nullopt), 22);
  EXPECT_EQ(model.letter, "M");
  EXPECT_EQ(model.letter_size, 22);
  EXPECT_EQ(model.image, nullptr);
  EXPECT_TRUE(covers_->entries().empty());
  EXPECT_EQ(game_card(*covers_, row_with_cover("x", "", std::nullopt), 120).letter, "");
}

TEST_F(CoversMap, AFailedLoadWaitsOutItsDelayThenTheNextRenderTriesAgain) {
  covers_->retry_delay = 1500ms;
  const GameRow row = row_with_cover("one", "one", sha_b);
  const auto asked = std::chrono::steady_clock::now();
  game_card(*covers_, row, card_letter_size);
  ASSERT_TRUE(QTest::qWaitFor([&] { return loads_->calls_of(sha_b) == 1; }, 20000));

  // During the wait the entry stays, empty: renders get the placeholder and
  // start nothing.
  QTest::qWait(300);
  EXPECT_EQ(notified_, 0);
  EXPECT_EQ(game_card(*covers_, row, card_letter_size).image, nullptr);
  EXPECT_EQ(covers_->loads_started(), 1u);

  // Then the entry goes and the view redraws; that render loads again.
  ASSERT_TRUE(QTest::qWaitFor([&] { return notified_ == 1; }, 20000));
  EXPECT_GE(std::chrono::steady_clock::now() - asked, 1500ms);
  EXPECT_FALSE(covers_->entries().contains(sha_b));
  loads_->answers[sha_b] = png_cover(Qt::blue);
  game_card(*covers_, row, card_letter_size);
  EXPECT_EQ(covers_->loads_started(), 2u);
  ASSERT_TRUE(QTest::qWaitFor([&] { return notified_ == 2; }, 20000));
  EXPECT_NE(game_card(*covers_, row, card_letter_size).image, nullptr);
}

TEST_F(CoversMap, BytesThatDoNotDecodeStayAndAreNeverLoadedAgain) {
  covers_->retry_delay = 200ms;
  loads_->answers[sha_a] = CoverImage{std::make_shared<const std::string>("not a picture"), CoverType::Jpeg};
  const GameRow row = row_with_cover("one", "one", sha_a);
  game_card(*covers_, row, card_letter_size);
  ASSERT_TRUE(QTest::qWaitFor([&] { return notified_ == 1; }, 20000));
  const SharedCover image = game_card(*covers_, row, card_letter_size).image;
  ASSERT_NE(image, nullptr);
  image->request_decode();
  ASSERT_TRUE(QTest::qWaitFor([&] { return image->is_decoded(); }, 20000));
  EXPECT_TRUE(image->has_failed());
  QTest::qWait(500);
  game_card(*covers_, row, card_letter_size);
  EXPECT_EQ(covers_->loads_started(), 1u);
  EXPECT_EQ(notified_, 1);
}

TEST_F(CoversMap, AStalledLoadHoldsItsRequestWithoutHoldingTheWindow) {
  loads_->stalls.insert(sha_a);
  const GameRow row = row_with_cover("one", "one", sha_a);
  const auto before = std::chrono::steady_clock::now();
  for (int render = 0; render < 100; ++render) game_card(*covers_, row, card_letter_size);
  EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
  ASSERT_TRUE(QTest::qWaitFor([&] { return loads_->calls_of(sha_a) == 1; }, 20000));
  QTest::qWait(200);
  EXPECT_EQ(covers_->loads_started(), 1u);
  EXPECT_EQ(notified_, 0);
}

TEST_F(CoversMap, LoadsThatEndAfterTheViewIsGoneAreDropped) {
  covers_->retry_delay = 100ms;
  loads_->answers[sha_a] = png_cover(Qt::red);
  loads_->stalls.insert(sha_b);
  game_card(*covers_, row_with_cover("one", "one", sha_a), card_letter_size);
  game_card(*covers_, row_with_cover("two", "two", sha_b), card_letter_size);
  // Waiting without running the UI thread's events: the first answer is
  // queued for it, the second load still runs.
  const auto limit = std::chrono::steady_clock::now() + 20s;
  while ((loads_->calls_of(sha_a) == 0 || loads_->calls_of(sha_b) == 0) && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(200ms);
  // The window closes: the map goes with its view; shutting the run time
  // down then drops the stalled load, whose end is handed over as nothing.
  covers_.reset();
  view_.reset();
  runtime_.shutdown();
  QTest::qWait(300);
  EXPECT_EQ(notified_, 0);
}

}  // namespace
