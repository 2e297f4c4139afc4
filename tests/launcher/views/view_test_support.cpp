/*
 * Gives window tests one shared QApplication and reads back what a QQuickWindow shows. Look-ups
 * walk the item tree from the window's content item and keep what really_visible accepts, so a
 * hidden item is neither found by id nor listed by text. Tree walking, waiting and image grabbing
 * are passed on to ui_test.
 */
#include "tests/launcher/views/view_test_support.h"

#include <QImage>
#include <QVariant>

#include "launcher/ui_kit/qml_types.h"
#include "launcher/views/view_qml_types.h"
#include "tests/launcher/ui/support/ui_test_support.h"

namespace olvane_launcher::views::testing {

QApplication& application() {
  // The static initializer runs once per process, so the types are registered once however many
  // tests call this. Without the quit setting, closing one test's last window would ask the shared
  // application to quit.
  static QApplication* app = [] {
    QApplication* made = &ui_test::application();
    QApplication::setQuitOnLastWindowClosed(false);
    register_ui_types();
    register_view_qml_types();
    return made;
  }();
  return *app;
}

namespace {
// isVisible() already counts hidden parents but ignores opacity, hence the second check.
bool really_visible(QQuickItem* item) { return item->isVisible() && item->opacity() > 0; }
}  // namespace

std::vector<QQuickItem*> all_items(QQuickItem* root) { return ui_test::all_items(root); }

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
  return ui_test::wait_for(condition, limit);
}

QImage save_screenshot(QQuickWindow& window, const std::string& name) {
  const QImage image = ui_test::grab(window);
  ui_test::save_image(image, name);
  return image;
}

}  // namespace olvane_launcher::views::testing
