#include "launcher/ui/launch_ui.h"

#include <utility>

#include <QApplication>
#include <QPointer>

#include "core/log/log.h"
#include "launcher/ui/ui_handover.h"
#include "launcher/ui/app_hooks.h"
#include "launcher/ui/main_window.h"
#include "launcher/ui_kit/main_windows.h"
#include "launcher/ui_kit/shared.h"
#include "launcher/ui/ui_loops.h"
#include "platform/app_id.h"

namespace olvane_launcher {
namespace {

// What launch_ui started, a child of the application (UiState::launched). A
// second launch_ui (tests) replaces the first.
class UiHost : public QObject {
 public:
  UiHost(QApplication& app, LaunchData& launch)
      : QObject(&app),
        changed_(std::move(launch.changed_rx), redraw_main_windows, this),
        requests_(std::move(launch.ui_request_rx), this),
        show_(std::move(launch.show_rx), this) {}

 private:
  ChangedLoop changed_;
  UiRequestLoop requests_;
  ShowLoop show_;
};

}  // namespace

void launch_ui(QApplication& app, LaunchData launch) {
  Shared record;
  record.runtime = std::move(launch.runtime);
  record.data_folder = std::move(launch.data_folder);
  record.library = std::move(launch.library);
  record.account = std::move(launch.account);
  record.self_update = std::move(launch.self_update);
  set_shared(std::move(record));

  // The desktop groups the windows under the launcher's id: Qt's desktop
  // file name on X11 and Wayland, the process's own id on Windows.
  QGuiApplication::setDesktopFileName(QString::fromUtf8(application_id));
  if (const std::string failed = platform::set_application_id(application_id); !failed.empty()) {
    launcher_core::log::target("olvane_launcher::ui")->warn("the application id: {}", failed);
  }
  QGuiApplication::setQuitOnLastWindowClosed(false);
  set_window_closed_hook(quit_when_no_windows);

  static const bool quit_hooked = [&app] {
    // The staged update first: closing the windows must not keep it from
    // being applied.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &app, [] {
      apply_update_on_quit();
      destroy_main_windows();
    });
    return true;
  }();
  (void)quit_hooked;

  delete ui_state().launched.data();
  ui_state().launched = new UiHost(app, launch);

  open_main_window(WindowOpening::AtStart);
}

void reopen_main_window(QApplication&) {
  if (main_window() == nullptr && has_shared()) open_main_window();
}

}  // namespace olvane_launcher
