/*
 * Runs the Qt application from construction to destruction on the calling thread. System quit
 * requests arrive through a socket notifier and become an ordinary quit, and the launch hook waits
 * in a zero timer until the event loop turns.
 */
#include "launcher/ui/ui_handover.h"

#include <memory>
#include <optional>
#include <system_error>
#include <utility>

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>

#include "core/log/log.h"
#include "launcher/shell/data_folder.h"
#include "platform/quit_signals.h"

namespace olvane_launcher {

int run_ui(int& argc, char** argv, LaunchData launch, UiHooks hooks) {
  // Outlives the block below, whose end destroys the application before the code is returned.
  int code = 0;
  {
    QApplication app(argc, argv);
    QApplication::setApplicationName(product_title);
    QGuiApplication::setApplicationDisplayName(product_title);
    QGuiApplication::setDesktopFileName(application_id);

    // The system's requests to end the program quit like the last window.
    std::error_code error;
    const int quit_handle = platform::quit_request_handle(error);
    // Declared after the application, so the notifier is destroyed before it.
    std::optional<QSocketNotifier> quit_requests;
    if (error) {
      launcher_core::log::target("olvane_launcher")->warn("quit requests of the system: {}", error.message());
    } else {
      quit_requests.emplace(quit_handle, QSocketNotifier::Read);
      QObject::connect(&*quit_requests, &QSocketNotifier::activated, &app, [quit_handle] {
        // Undrained, the handle would stay readable and the notifier would fire again.
        platform::drain_quit_requests(quit_handle);
        QCoreApplication::quit();
      });
    }

    if (hooks.reopen) {
      QObject::connect(&app, &QGuiApplication::applicationStateChanged, &app,
                       [&app, reopen = hooks.reopen](Qt::ApplicationState state) {
                         // Fires on every activation, so the hook must cope with a window already
                         // open.
                         if (state == Qt::ApplicationActive) reopen(app);
                       });
    }

    // launch_ui runs from the event loop, once it has started.
    QTimer::singleShot(0, &app, [&app, launch_ui = std::move(hooks.launch_ui), &launch]() mutable {
      // The reference to launch holds because exec() runs inside this call; the timer fires once,
      // so moving from it is fine.
      if (launch_ui) launch_ui(app, std::move(launch));
    });
    code = QApplication::exec();
  }
  return code;
}

}  // namespace olvane_launcher
