#pragma once
// Pictures made in memory for the cover tests, and screenshots of painted
// images under build/screenshots/.
#include <string>

#include <QBuffer>
#include <QImage>

#include "launcher/shipped/shipped.h"
#include "tests/launcher/ui/support/ui_test_support.h"
#include "tests/launcher/views/view_test_support.h"

namespace view_tests {

inline QApplication& application() { return olvane_launcher::views::testing::application(); }

inline QImage solid(int width, int height, QColor colour) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(colour);
  return image;
}

// The picture encoded in a format ("PNG", "JPEG", "WEBP"); empty when Qt
// has no writer for it.
inline std::string encoded(const QImage& image, const char* format) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  if (!image.save(&buffer, format)) return {};
  return bytes.toStdString();
}

// A cover compiled into the program (a JPEG).
inline std::string shipped_jpeg() {
  auto bytes = olvane_launcher::shipped_cover("covers/ember-drift.jpg");
  return std::string(reinterpret_cast<const char*>(bytes->data()), bytes->size());
}

// Saves a painted image as build/screenshots/<name>.png.
inline void save_screenshot(const QImage& image, const std::string& name) { ui_test::save_image(image, name); }

}  // namespace view_tests
