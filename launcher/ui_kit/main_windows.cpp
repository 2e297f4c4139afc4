/*
 * Tracks the open main windows in the registry kept in ui_state and tells one hook when a window
 * is gone. Registration ties each entry to its window's destroyed signal, so nobody has to
 * unregister.
 */
#include "launcher/ui_kit/main_windows.h"

#include <algorithm>
#include <utility>

#include <QPointer>
#include <QQuickWindow>

#include "launcher/ui_kit/shared.h"

namespace olvane_launcher {
namespace {

std::vector<QPointer<QQuickWindow>>& registry() { return ui_state().main_windows; }

std::function<void()>& closed_hook() { return ui_state().window_closed_hook; }

}  // namespace

void register_main_window(QQuickWindow& window) {
  registry().emplace_back(&window);
  QObject::connect(&window, &QObject::destroyed, [] {
    // Qt clears QPointers before it emits destroyed, so the dying window's entry is already null,
    // and the hook sees a list without it.
    std::erase_if(registry(), [](const QPointer<QQuickWindow>& entry) { return entry.isNull(); });
    if (closed_hook()) {
      // Running a copy lets the hook replace itself through set_window_closed_hook while it runs.
      std::function<void()> hook = closed_hook();
      hook();
    }
  });
}

std::vector<QQuickWindow*> main_windows() {
  std::vector<QQuickWindow*> windows;
  for (const QPointer<QQuickWindow>& entry : registry()) {
    if (!entry.isNull()) windows.push_back(entry.data());
  }
  return windows;
}

QQuickWindow* main_window() {
  std::vector<QQuickWindow*> windows = main_windows();
  return windows.empty() ? nullptr : windows.front();
}

void set_window_closed_hook(std::function<void()> hook) { closed_hook() = std::move(hook); }

void activate_window(QQuickWindow& window) {
  // Clears only the minimised bit, so a maximised window comes back maximised.
  if (window.windowStates() & Qt::WindowMinimized) window.setWindowStates(window.windowStates() & ~Qt::WindowMinimized);
  window.show();
  window.raise();
  window.requestActivate();
}

}  // namespace olvane_launcher
