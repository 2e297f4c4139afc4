#pragma once
// The UI's start, once the event loop runs.
#include "launcher/shell/launch_data.h"

class QApplication;

namespace olvane_launcher {

// Takes the launch data over, in this order: sets the Shared global, installs
// the window-closed hook (quit_when_no_windows, over the list of main
// windows; Qt's own quit on the last window is off) and the quit hook
// (apply_update_on_quit), starts the changed, UI request and show loops on
// the UI thread, and opens the main window. The key bindings are a constant
// table (key_bindings()) that every window's KeyDispatcher reads.
void launch_ui(QApplication& app, LaunchData launch);

// The reopen hook: opens the main window when none is open.
void reopen_main_window(QApplication& app);

}  // namespace olvane_launcher
