#include "tests/launcher/views/view_test_support.h"

#include <cstdlib>
#include <filesystem>

#include <QImage>
#include <QTest>
#include <QVariant>

#include "launcher/ui/qml_types.h"
#include "launcher/views/view_qml_types.h"

namespace olvane_launcher::views::testing {

QApplication& application() {
  static int argc = 1;
  static char name[] = "launcher_views_tests";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::setenv("QT_QUICK_BACKEND", "software", 0);
    auto* made = new QApplication(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    register_ui_types();
    register_view_qml_types();
    return made;
  }();
  return *app;
}

namespace {
void collect(QQuickItem* item, std::vector<QQuickItem*>& out) {
  out.push_back(item);
  for (QQuickItem* child : item->childItems()) collect(child, out);
}

bool really_visible(QQuickItem* item) { return item->isVisible() && item->opacity() > 0; }
}  // namespace

std::vector<QQuickItem*> all_items(QQuickItem* root) {
  std::vector<QQuickItem*> out;
  if (root != nullptr) collect(root, out);
  return out;
}

QQuickItem* find_by_id(QQuickWindow& window, const QString& id) {
  for (QQuickItem* item : all_items(window.contentItem())) {
    if (item->objectName() == id && really_visible(item)) return item;
  }
  return nullptr;
}

std::vector<QString> visible_texts(QQuickWindow& window) {
  std::vector<QString> texts;
  for (QQuickItem* item : all_items(window.contentItem())) {
    if (!really_visible(item)) continue;
    if (item->inherits("QQuickText")) texts.push_back(item->property("text").toString());
  }
  return texts;
}

bool shows_text(QQuickWindow& window, const QString& text) {
  for (const QString& shown : visible_texts(window)) {
    if (shown == text) return true;
  }
  return false;
}

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QTest::qWait(10);
  }
  return true;
}

QImage save_screenshot(QQuickWindow& window, const std::string& name) {
  QImage image = window.grabWindow();
  const std::filesystem::path folder = std::filesystem::path(OLVANE_BINARY_DIR) / "screenshots";
  std::filesystem::create_directories(folder);
  image.save(QString::fromStdString((folder / (name + ".png")).string()));
  return image;
}

}  // namespace olvane_launcher::views::testing
