#pragma once
// The hand-over of the program's first thread to the Qt event loop.
#include <functional>

#include "launcher/shell/launch_data.h"

class QApplication;

namespace olvane_launcher {

// The application id the desktop knows the launcher by.
inline constexpr char application_id[] = "com.olvane.launcher";

struct UiHooks {
  // Runs once, on the UI thread, when the event loop has started; it takes
  // the launch data over (Shared, window hooks, channel readers, main window).
  std::function<void(QApplication&, LaunchData)> launch_ui;
  // Runs when the platform asks the running application to reopen (the
  // application becomes active again); may be empty.
  std::function<void(QApplication&)> reopen;
};

// Creates the application, runs its event loop with the hooks and returns
// when it has quit: the last window closed, QCoreApplication::quit(), or a
// request from the system to end the program (SIGTERM, SIGINT, SIGHUP), which
// quits the same way so that QCoreApplication::aboutToQuit (the quit hook)
// runs. The application, and with it everything launch_ui left to it, is
// destroyed before the call returns. argc and argv must outlive the call.
// Returns the event loop's exit code.
int run_ui(int& argc, char** argv, LaunchData launch, UiHooks hooks);

}  // namespace olvane_launcher
