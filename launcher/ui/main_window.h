#pragma once
// The launcher's main window: a QQuickView over LibraryRoot.qml with its
// LibraryView.
#include <chrono>

#include "launcher/ui_kit/shared.h"

class QQuickWindow;

namespace olvane_launcher {

inline constexpr int main_window_width = 1180;
inline constexpr int main_window_height = 740;
inline constexpr int main_window_min_width = 900;
inline constexpr int main_window_min_height = 600;
inline constexpr char main_window_title[] = "Olvane Launcher";

// The launcher's first window opens at the start; any later one (a second
// start or the system's reopen when none is left) is reopened.
enum class WindowOpening { AtStart, Reopened };

// How long a window's first show may hold the UI thread: at the start, for
// the start's read of the saved sign-in (so that a signed-in user's first
// frame is the library page, never the sign-in card for a moment) and for
// the decode of the covers at hand. A reopened window waits for nothing:
// the sign-in was read long ago, and its covers show as they decode.
struct FirstFrameWaits {
  std::chrono::milliseconds sign_in{0};
  std::chrono::milliseconds covers{0};
};
FirstFrameWaits first_frame_waits(WindowOpening opening);

// Opens a new main window over a copy of `shared`: 1180 x 740 centred on the
// primary screen, at least 900 x 600, titled "Olvane Launcher", a normal
// resizable window with the system's title bar, shown and focused, with the
// keyboard focus on its root. Its LibraryView is a child of the window, and
// both are destroyed when the window is closed. The window joins the list of
// main windows, and then show_update_prompt runs.
//
// A failure is logged at Error under olvane_launcher::ui as "opening the
// window: {}"; the result is then null.
QQuickWindow* open_main_window(const Shared& shared, WindowOpening opening = WindowOpening::Reopened);

// The same over the Shared global.
QQuickWindow* open_main_window(WindowOpening opening = WindowOpening::Reopened);

}  // namespace olvane_launcher
