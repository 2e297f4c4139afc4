#pragma once
// The UI's start once the event loop runs, and its one global record.
#include <filesystem>
#include <memory>
#include <string>

#include "core/runtime/runtime.h"
#include "launcher/shell/launch_data.h"

class QApplication;

namespace olvane_launcher {

// The UI's one global record, set once by launch_ui.
struct Shared {
  std::shared_ptr<launcher_core::Runtime> runtime;
  std::string font_family = ".SystemUIFont";
  std::filesystem::path data_folder;
  // The shared Library, AccountState and optional SelfUpdate join here.
};

// The record; only valid on the UI thread after launch_ui has run.
const Shared& shared();

// Takes the launch data over: sets Shared, starts reading the three channels
// on the UI thread (changed: redraw every window 100 ms after a notice,
// folding the notices that came meanwhile; UI requests: open a URL, or ask a
// yes-or-no question on the main window; show: bring the main window forward
// or open it), then opens the main window.
void launch_ui(QApplication& app, LaunchData launch);

// The reopen hook: opens the main window when no window is open.
void reopen_main_window(QApplication& app);

}  // namespace olvane_launcher
