#pragma once
// Pictures made in memory for the cover tests, and screenshots of painted
// images under build/screenshots/.
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <QBuffer>
#include <QImage>

#include "core/runtime/runtime.h"
#include "launcher/library/library.h"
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

// A stand-in cover loader: what it answers for each cover, and how often it
// was asked.
struct FakeLoads {
  std::mutex mutex;
  std::map<std::string, std::optional<olvane_launcher::CoverImage>> answers;
  std::map<std::string, int> calls;
  // Loads of these covers never end (a host that stalls).
  std::set<std::string> stalls;

  int calls_of(const std::string& sha) {
    std::lock_guard lock(mutex);
    return calls[sha];
  }
};

inline launcher_core::Task<std::optional<olvane_launcher::CoverImage>> fake_load(std::shared_ptr<FakeLoads> loads,
                                                                                std::string sha) {
  bool stalls = false;
  std::optional<olvane_launcher::CoverImage> answer;
  {
    std::lock_guard lock(loads->mutex);
    ++loads->calls[sha];
    stalls = loads->stalls.contains(sha);
    answer = loads->answers[sha];
  }
  if (stalls) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, std::chrono::hours(1));
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
  co_return answer;
}

// Saves a painted image as build/screenshots/<name>.png.
inline void save_screenshot(const QImage& image, const std::string& name) { ui_test::save_image(image, name); }

}  // namespace view_tests
