#pragma once
// The program's own list of open main windows. Qt's list of top-level
// windows also holds prompts and other helper windows; this one holds only
// the windows open_main_window made, in the order they opened, each until it
// is destroyed. "The main window" is the first of them.
#include <functional>
#include <vector>

class QQuickWindow;

namespace olvane_launcher {

// Adds the window to the list until it is destroyed.
void register_main_window(QQuickWindow& window);

std::vector<QQuickWindow*> main_windows();

// Runs `hook` each time a main window has been destroyed (the window-closed
// hook). One hook; a later call replaces it.
void set_window_closed_hook(std::function<void()> hook);

// The first open main window, or null.
QQuickWindow* main_window();

// Brings the window forward: restored when minimised, raised and focused.
void activate_window(QQuickWindow& window);

}  // namespace olvane_launcher
