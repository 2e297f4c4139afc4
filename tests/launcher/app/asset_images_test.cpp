// The wordmark drawn by Qt SVG through the shipped assets' image provider.
#include <gtest/gtest.h>

#include <QColor>
#include <QGuiApplication>
#include <QImage>

#include "launcher/app/asset_images.h"

namespace {

TEST(ShippedAssetImages, DrawTheWhiteWordmarkAtItsSizeOrTheOneAskedFor) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  int argc = 1;
  char name[] = "asset_images_test";
  char* argv[] = {name, nullptr};
  QGuiApplication app(argc, argv);

  olvane_launcher::ShippedAssetImages images;
  QSize size;
  QImage drawn = images.requestImage("wordmark.svg", &size, QSize());
  ASSERT_FALSE(drawn.isNull());
  EXPECT_EQ(size, QSize(400, 115));
  // Only white (at any coverage) and clear pixels; some fully white ones.
  int white = 0;
  for (int y = 0; y < drawn.height(); ++y) {
    for (int x = 0; x < drawn.width(); ++x) {
      const QColor pixel = drawn.pixelColor(x, y);
      if (pixel.alpha() == 0) continue;
      // (Edge pixels carry rounding from the premultiplied form.)
      EXPECT_GE(pixel.red(), 250);
      EXPECT_GE(pixel.green(), 250);
      EXPECT_GE(pixel.blue(), 250);
      white += pixel.alpha() == 255;
    }
  }
  EXPECT_GT(white, 400 * 115 / 10);
  EXPECT_EQ(drawn.pixelColor(0, 0).alpha(), 0);

  EXPECT_EQ(images.requestImage("wordmark.svg", &size, QSize(200, 0)).size(), QSize(200, 57));
  EXPECT_TRUE(images.requestImage("Wordmark.svg", &size, QSize()).isNull());
  EXPECT_TRUE(images.requestImage("", &size, QSize()).isNull());
}

}  // namespace
