#pragma once
// The launcher's one main window.
class QApplication;
class QQuickWindow;

namespace olvane_launcher {

// Window settings of the main window (logical pixels).
inline constexpr int main_window_width = 1180;
inline constexpr int main_window_height = 740;
inline constexpr int main_window_min_width = 900;
inline constexpr int main_window_min_height = 600;

// Opens a new main window, 1180 x 740 centred on the primary screen, at least
// 900 x 600, titled "Olvane Launcher", shown and focused. A failure is logged
// at Error under olvane_launcher::ui as "opening the window: {}"; the result
// is then null. The window deletes itself when it is closed.
QQuickWindow* open_main_window(QApplication& app);

// The main window: the first open (visible) top-level window, or null.
QQuickWindow* main_window();

// Brings the window forward: restored when minimised, raised and focused.
void activate_window(QQuickWindow& window);

}  // namespace olvane_launcher
