#pragma once
// What the window tests share: one offscreen application per process, item
// look-ups by element id and text, waits with room, and screenshots under
// build/screenshots/<test name>.png.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <QApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>

namespace olvane_launcher::views::testing {

QApplication& application();

// Every item below `root` (depth first), `root` included.
std::vector<QQuickItem*> all_items(QQuickItem* root);
// The first visible item with this objectName.
QQuickItem* find_by_id(QQuickWindow& window, const QString& id);
// The texts of every visible text item, in tree order.
std::vector<QString> visible_texts(QQuickWindow& window);
bool shows_text(QQuickWindow& window, const QString& text);

// Runs the event loop until the condition holds; false after `limit`.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(20));

// Saves the window as build/screenshots/<name>.png and returns the image.
QImage save_screenshot(QQuickWindow& window, const std::string& name);

}  // namespace olvane_launcher::views::testing
