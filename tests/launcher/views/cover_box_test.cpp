// The cover box: the gradient line, the placeholder letter, the cover-fit
// rectangle, decoding of the three cover formats, and the painted box.
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <unistd.h>

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTest>
#include <QThread>
#include <QThreadPool>

#include <gtest/gtest.h>

#include "launcher/views/cover_box.h"
#include "launcher/views/ready_picture.h"
#include "tests/launcher/views/cover_test_support.h"

namespace {

using namespace olvane_launcher;
using namespace olvane_launcher;
using launcher_core::CoverType;

TEST(CssGradientLine, RunsThroughTheCentreAsLongAsTheBoxAlongItsAngle) {
  struct Case {
    double angle, w, h;
    QPointF start, end;
  };
  const Case cases[] = {
      {0, 100, 100, {50, 100}, {50, 0}},
      {90, 200, 100, {0, 50}, {200, 50}},
      {180, 200, 100, {100, 0}, {100, 100}},
      {135, 100, 100, {0, 0}, {100, 100}},
      // A 16:9 card: the corners lie on the perpendiculars through the ends.
      {135, 160, 90, {17.5, -17.5}, {142.5, 107.5}},
      {270, 40, 10, {40, 5}, {0, 5}},
  };
  for (const Case& c : cases) {
    const GradientLine line = css_gradient_line(c.angle, c.w, c.h);
    EXPECT_NEAR(line.start.x(), c.start.x(), 1e-9) << c.angle << " " << c.w << "x" << c.h;
    EXPECT_NEAR(line.start.y(), c.start.y(), 1e-9) << c.angle << " " << c.w << "x" << c.h;
    EXPECT_NEAR(line.end.x(), c.end.x(), 1e-9) << c.angle << " " << c.w << "x" << c.h;
    EXPECT_NEAR(line.end.y(), c.end.y(), 1e-9) << c.angle << " " << c.w << "x" << c.h;
  }
}

TEST(PlaceholderLetter, IsTheFirstCharacterUpperCasedByTheFullMapping) {
  struct Case {
    const char* name;
    const char* letter;
  };
  const Case cases[] = {
      {"Glimmer Keep", "G"},
      {"moss lane", "M"},
      {"\xc3\x9f" "ad", "SS"},                    // ß
      {"\xc3\xa9t\xc3\xa9", "\xc3\x89"},           // é -> É
      {"\xc7\x86" "a", "\xc7\x84"},                // dž -> DŽ
      {"\xce\x90", "\xce\x99\xcc\x88\xcc\x81"},    // ΐ -> three characters
      {"7 seas", "7"},
      {"", ""},
      {"\xff" "abc", ""},                          // not a character
  };
  for (const Case& c : cases) EXPECT_EQ(placeholder_letter(c.name), c.letter) << c.name;
}

TEST(CoverSourceRect, KeepsTheAspectAndCropsTheLongerSideAroundTheCentre) {
  struct Case {
    QSizeF image, box;
    QRectF source;
  };
  const Case cases[] = {
      {{1600, 900}, {160, 90}, {0, 0, 1600, 900}},
      {{400, 100}, {160, 90}, {400.0 / 2 - 160.0 / 0.9 / 2, 0, 160 / 0.9, 100}},
      {{100, 400}, {160, 90}, {0, 171.875, 100, 56.25}},
      {{10, 10}, {1180, 740}, {0, (10 - 10 * 740.0 / 1180) / 2, 10, 10 * 740.0 / 1180}},
      {{0, 10}, {160, 90}, {}},
      {{10, 10}, {0, 90}, {}},
  };
  for (const Case& c : cases) {
    const QRectF got = cover_source_rect(c.image, c.box);
    EXPECT_NEAR(got.x(), c.source.x(), 1e-9);
    EXPECT_NEAR(got.y(), c.source.y(), 1e-9);
    EXPECT_NEAR(got.width(), c.source.width(), 1e-9);
    EXPECT_NEAR(got.height(), c.source.height(), 1e-9);
  }
}

class CoverImages : public ::testing::Test {
 protected:
  void SetUp() override { view_tests::application(); }
};

TEST_F(CoverImages, JpegPngAndWebpDecodeByTheCatalogsType) {
  const std::string jpeg = view_tests::shipped_jpeg();
  const std::string png = view_tests::encoded(view_tests::solid(64, 36, Qt::red), "PNG");
  const std::string webp = view_tests::encoded(view_tests::solid(64, 36, Qt::blue), "WEBP");
  ASSERT_FALSE(webp.empty()) << "no WebP writer: is qt6-image-formats-plugins installed?";

  EXPECT_FALSE(EncodedCover::decode(QByteArray::fromStdString(jpeg), CoverType::Jpeg).isNull());
  const QImage from_png = EncodedCover::decode(QByteArray::fromStdString(png), CoverType::Png);
  ASSERT_EQ(from_png.size(), QSize(64, 36));
  EXPECT_EQ(from_png.pixelColor(10, 10), QColor(Qt::red));
  const QImage from_webp = EncodedCover::decode(QByteArray::fromStdString(webp), CoverType::Webp);
  ASSERT_EQ(from_webp.size(), QSize(64, 36));
  EXPECT_LT(std::abs(from_webp.pixelColor(10, 10).blue() - 255), 8);

  // The type is the catalog's: bytes of another format do not decode.
  EXPECT_TRUE(EncodedCover::decode(QByteArray::fromStdString(png), CoverType::Jpeg).isNull());
  EXPECT_TRUE(EncodedCover::decode(QByteArray::fromStdString(jpeg), CoverType::Webp).isNull());
  EXPECT_TRUE(EncodedCover::decode(QByteArray("not a picture"), CoverType::Png).isNull());
  EXPECT_TRUE(EncodedCover::decode(QByteArray::fromStdString(png.substr(0, png.size() / 3)), CoverType::Png).isNull());
}

TEST_F(CoverImages, AVeryLargePictureDecodesScaledDownToTheLimit) {
  const std::string png = view_tests::encoded(view_tests::solid(8192, 64, Qt::green), "PNG");
  const QImage image = EncodedCover::decode(QByteArray::fromStdString(png), CoverType::Png);
  EXPECT_EQ(image.size(), QSize(max_cover_side, 32));
}

TEST_F(CoverImages, ADecodeRunsOnAWorkerAndEndsOnTheUiThread) {
  const std::string png = view_tests::encoded(view_tests::solid(32, 18, Qt::red), "PNG");
  auto cover = std::make_shared<EncodedCover>(png, CoverType::Png);
  int signals_seen = 0;
  QObject::connect(cover.get(), &EncodedCover::decodedChanged, [&] {
    EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
    ++signals_seen;
  });
  cover->request_decode();
  cover->request_decode();
  EXPECT_FALSE(cover->is_decoded());
  ASSERT_TRUE(QTest::qWaitFor([&] { return cover->is_decoded(); }, 20000));
  EXPECT_FALSE(cover->has_failed());
  EXPECT_EQ(cover->image().size(), QSize(32, 18));
  QTest::qWait(50);
  EXPECT_EQ(signals_seen, 1);

  auto broken = std::make_shared<EncodedCover>(std::string("garbage"), CoverType::Webp);
  broken->request_decode();
  ASSERT_TRUE(QTest::qWaitFor([&] { return broken->is_decoded(); }, 20000));
  EXPECT_TRUE(broken->has_failed());
  EXPECT_TRUE(broken->image().isNull());
}

TEST(CoverReduction, TheLargestStepAtWhichThePictureStillCoversTheBox) {
  struct Case {
    QSize image;
    QSizeF box;
    int reduction;
  };
  const Case cases[] = {
      {{1600, 900}, {204, 115}, 4},   // a card
      {{1600, 900}, {1180, 688}, 1},  // the backdrop
      {{1600, 900}, {800, 450}, 2},   // exactly half
      {{1600, 900}, {801, 450}, 1},   // a pixel more than half
      {{1600, 900}, {10, 10}, 8},     // never past an eighth
      {{900, 1600}, {204, 115}, 4},   // a tall picture is bound by its width
      {{1600, 400}, {204, 115}, 2},   // a wide picture is bound by its height
      {{}, {204, 115}, 1},            // size unknown
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cover_reduction(c.image, c.box), c.reduction)
        << c.image.width() << "x" << c.image.height() << " in " << c.box.width() << "x" << c.box.height();
  }
}

TEST_F(CoverImages, APictureIsDecodedAsLargeAsTheLargestBoxThatAskedNeeds) {
  auto cover = std::make_shared<EncodedCover>(view_tests::shipped_jpeg(), CoverType::Jpeg);
  const auto soon = [] { return std::chrono::steady_clock::now() + std::chrono::seconds(20); };
  // A card's box: a quarter of the 1600 x 900 picture is enough.
  cover->request_decode(QSizeF(204, 115));
  ASSERT_TRUE(cover->wait_decoded(soon()));
  EXPECT_EQ(cover->image().size(), QSize(400, 225));
  // The backdrop asks for more: decoded again at full size.
  cover->request_decode(QSizeF(1180, 688));
  ASSERT_TRUE(cover->wait_decoded(soon()));
  EXPECT_EQ(cover->image().size(), QSize(1600, 900));
  // A smaller box later changes nothing, and the late queued hand-overs of
  // both decodes leave the larger picture.
  cover->request_decode(QSizeF(204, 115));
  EXPECT_TRUE(cover->wait_decoded(soon()));
  QTest::qWait(50);
  EXPECT_EQ(cover->image().size(), QSize(1600, 900));
}

TEST_F(CoverImages, ACoverDroppedDuringItsDecodeIsNotTouchedAfterwards) {
  const std::string png = view_tests::encoded(view_tests::solid(2048, 2048, Qt::red), "PNG");
  auto cover = std::make_shared<EncodedCover>(png, CoverType::Png);
  cover->request_decode();
  cover.reset();
  // The worker's result arrives for nobody.
  QThreadPool::globalInstance()->waitForDone(20000);
  QTest::qWait(50);
}

// ---- ready pictures ---------------------------------------------------------

class ReadyPictures : public CoverImages {
 protected:
  void SetUp() override {
    CoverImages::SetUp();
    folder = std::filesystem::temp_directory_path() /
             ("olvane ready pictures " + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
  }
  void TearDown() override { std::filesystem::remove_all(folder); }

  // A cover over `bytes` that keeps its pictures in the folder, decoded for
  // a card's box; its pixels.
  QImage shown(const std::string& bytes) {
    auto cover = std::make_shared<EncodedCover>(bytes, CoverType::Png);
    cover->keep_ready_pictures(folder / "cover");
    cover->request_decode(box);
    EXPECT_TRUE(cover->wait_decoded(std::chrono::steady_clock::now() + std::chrono::seconds(20)));
    return cover->image().convertToFormat(QImage::Format_RGB32);
  }
  std::string picture_bytes() {
    std::ifstream in(ready_picture_path(folder / "cover", box), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  const QSizeF box{204.5, 115};
  std::filesystem::path folder;
};

// A ready picture stands in for the decode: one made from these bytes (here
// of another colour, to tell it apart) is shown as it is.
TEST_F(ReadyPictures, AreShownWithoutDecodingAndOnlyForTheBytesTheyWereMadeFrom) {
  const std::string red = view_tests::encoded(view_tests::solid(640, 360, Qt::red), "PNG");
  const QImage decoded = shown(red);
  EXPECT_EQ(decoded.pixelColor(10, 10), QColor(Qt::red));
  EXPECT_EQ(shown(red), decoded) << "the ready picture differs from the decode";
  const std::string jpeg = view_tests::shipped_jpeg();
  {
    auto cover = std::make_shared<EncodedCover>(jpeg, CoverType::Jpeg);
    cover->keep_ready_pictures(folder / "shipped");
    for (int start = 0; start < 2; ++start) {
      cover = std::make_shared<EncodedCover>(jpeg, CoverType::Jpeg);
      cover->keep_ready_pictures(folder / "shipped");
      cover->request_decode(QSizeF(1180, 560));
      ASSERT_TRUE(cover->wait_decoded(std::chrono::steady_clock::now() + std::chrono::seconds(20)));
      EXPECT_EQ(cover->image(), EncodedCover::decode(QByteArray::fromStdString(jpeg), CoverType::Jpeg,
                                                     QSizeF(1180, 560)).convertToFormat(cover->image().format()))
          << "start " << start;
    }
  }
  EXPECT_EQ(ready_picture_path(folder / "cover", box).filename(), "cover.205x115.picture");
  ASSERT_FALSE(picture_bytes().empty());

  write_ready_picture(ready_picture_path(folder / "cover", box), view_tests::solid(320, 180, Qt::green),
                      QByteArray::fromStdString(red));
  EXPECT_EQ(shown(red).pixelColor(10, 10), QColor(Qt::green)) << "the ready picture was not taken";

  // Other bytes under the same name (a cover that changed) get a new picture.
  const std::string blue = view_tests::encoded(view_tests::solid(640, 360, Qt::blue), "PNG");
  EXPECT_EQ(shown(blue).pixelColor(10, 10), QColor(Qt::blue));
  EXPECT_EQ(shown(blue).pixelColor(10, 10), QColor(Qt::blue));
}

// A ready picture that does not read whole is never shown: the cover is
// decoded and the picture made again.
TEST_F(ReadyPictures, ABrokenPictureIsMadeAgain) {
  const std::string red = view_tests::encoded(view_tests::solid(640, 360, Qt::red), "PNG");
  const QImage first = shown(red);
  const std::string good = picture_bytes();
  ASSERT_FALSE(good.empty());
  std::string flipped = good;
  flipped[flipped.size() - 100] ^= 0x40;  // one damaged pixel
  for (const std::string& broken : {good.substr(0, good.size() - 1), good.substr(0, 40), flipped, good + "x",
                                    std::string(good.size(), '\0')}) {
    {
      std::ofstream out(ready_picture_path(folder / "cover", box), std::ios::binary | std::ios::trunc);
      out << broken;
    }
    EXPECT_EQ(shown(red), first);
    EXPECT_EQ(picture_bytes(), good) << "the picture was not made again";
  }
}

// ---- painting -------------------------------------------------------------

class CoverBoxPaint : public CoverImages {
 protected:
  // Paints a box of 160 x 90 on a transparent image.
  QImage paint(CoverBox& box) {
    box.setSize(QSizeF(160, 90));
    QImage image(160, 90, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    box.paint(&painter);
    painter.end();
    return image;
  }

  static bool near(QColor a, QColor b, int room = 6) {
    return std::abs(a.red() - b.red()) <= room && std::abs(a.green() - b.green()) <= room &&
           std::abs(a.blue() - b.blue()) <= room && std::abs(a.alpha() - b.alpha()) <= room;
  }
};

TEST_F(CoverBoxPaint, ThePlaceholderIsTheGradientClippedToTheRoundedBoxWithTheLetter) {
  CoverBox box;
  box.set_radius(10);
  const QImage empty = paint(box);
  // Outside the rounded corner nothing is painted; inside, the gradient runs
  // from #2A2F3B at the top left to #191C24 at the bottom right.
  EXPECT_EQ(empty.pixelColor(0, 0).alpha(), 0);
  EXPECT_EQ(empty.pixelColor(159, 89).alpha(), 0);
  EXPECT_TRUE(near(empty.pixelColor(4, 12), QColor("#2A2F3B"), 4)) << empty.pixelColor(4, 12).name().toStdString();
  EXPECT_TRUE(near(empty.pixelColor(155, 78), QColor("#191C24"), 4)) << empty.pixelColor(155, 78).name().toStdString();
  view_tests::save_screenshot(empty, "cover_box_placeholder_without_letter");

  box.set_letter(QString::fromUtf8("G"));
  box.set_letter_size(40);
  const QImage lettered = paint(box);
  view_tests::save_screenshot(lettered, "cover_box_placeholder");
  EXPECT_NE(lettered, empty);
  // The letter sits in the middle; the edges stay the gradient.
  EXPECT_EQ(lettered.copy(0, 0, 40, 90), empty.copy(0, 0, 40, 90));
}

TEST_F(CoverBoxPaint, ACoverCoversTheInsideOfTheBorderAndTheBorderIsDrawnOverIt) {
  const std::string png = view_tests::encoded(view_tests::solid(100, 100, Qt::red), "PNG");
  auto cover = std::make_shared<EncodedCover>(png, CoverType::Png);
  CoverBox box;
  box.set_radius(10);
  box.set_border_width(2);
  box.set_border_color(QColor("#F2C46D"));
  box.set_letter("Q");
  // A box asks for a picture once it has the size it draws at.
  box.setSize(QSizeF(160, 90));
  box.set_cover(cover.get());
  ASSERT_TRUE(QTest::qWaitFor([&] { return cover->is_decoded(); }, 20000));
  EXPECT_TRUE(box.shows_image());
  const QImage painted = paint(box);
  view_tests::save_screenshot(painted, "cover_box_with_cover");
  // A square picture covers the whole 16:9 inside, to its corners.
  EXPECT_EQ(painted.pixelColor(80, 45), QColor(Qt::red));
  EXPECT_EQ(painted.pixelColor(4, 45), QColor(Qt::red));
  EXPECT_EQ(painted.pixelColor(80, 3), QColor(Qt::red));
  // The 2 px border in its colour on every side; the corner stays clear.
  EXPECT_EQ(painted.pixelColor(0, 45), QColor("#F2C46D"));
  EXPECT_EQ(painted.pixelColor(80, 89), QColor("#F2C46D"));
  EXPECT_EQ(painted.pixelColor(159, 45), QColor("#F2C46D"));
  EXPECT_EQ(painted.pixelColor(0, 0).alpha(), 0);
}

TEST_F(CoverBoxPaint, ACoverThatDoesNotDecodeLeavesThePlaceholder) {
  CoverBox plain;
  plain.set_radius(10);
  plain.set_letter("T");
  const QImage placeholder = paint(plain);

  auto broken = std::make_shared<EncodedCover>(std::string(4096, 'x'), CoverType::Jpeg);
  CoverBox box;
  box.set_radius(10);
  box.set_letter("T");
  box.setSize(QSizeF(160, 90));
  box.set_cover(broken.get());
  ASSERT_TRUE(QTest::qWaitFor([&] { return broken->is_decoded(); }, 20000));
  EXPECT_FALSE(box.shows_image());
  EXPECT_EQ(paint(box), placeholder);
}

}  // namespace
