#include "launcher/ui/main_window.h"

#include <QGuiApplication>
#include <QQmlEngine>
#include <QQmlError>
#include <QQuickView>
#include <QScreen>
#include <QStringList>

#include "core/log/log.h"
#include "launcher/account/account.h"
#include "launcher/app/asset_images.h"
#include "launcher/ui_kit/key_dispatcher.h"
#include "launcher/ui_kit/main_windows.h"
#include "launcher/views/library_view.h"
#include "launcher/views/update_prompt.h"
#include "launcher/views/view_qml_types.h"

namespace olvane_launcher {
namespace {

// How long a window's first show waits at most for the decode of covers it
// already has (a few milliseconds each on this kind of machine).
constexpr std::chrono::milliseconds first_frame_cover_wait{200};
// How long a window that opens at the start waits at most for the start's
// read of the saved sign-in (a small file, read at once by a start-up task).
constexpr std::chrono::milliseconds first_frame_sign_in_wait{250};

}  // namespace

QQuickWindow* open_main_window(const Shared& shared) {
  register_view_qml_types();
  register_library_view_types();
  auto* window = new QQuickView;
  window->setTitle(QString::fromUtf8(main_window_title));
  window->setFlags(Qt::Window);
  window->setColor(QColor(0x0E, 0x10, 0x14));
  window->setResizeMode(QQuickView::SizeRootObjectToView);
  window->setMinimumSize(QSize(main_window_min_width, main_window_min_height));
  QRect bounds(0, 0, main_window_width, main_window_height);
  if (QScreen* screen = QGuiApplication::primaryScreen()) bounds.moveCenter(screen->geometry().center());
  window->setGeometry(bounds);
  install_shipped_assets(*window->engine());
  KeyDispatcher::install(*window);

  auto* view = new LibraryView(shared, *window);
  window->setInitialProperties({{QStringLiteral("view"), QVariant::fromValue(view)}});
  window->setSource(QUrl(QStringLiteral("qrc:/olvane/views/qml/LibraryRoot.qml")));
  if (window->status() != QQuickView::Ready) {
    QStringList texts;
    for (const QQmlError& error : window->errors()) texts << error.toString();
    launcher_core::log::target("olvane_launcher::ui")
        ->error("opening the window: {}", texts.join(QStringLiteral("; ")).toStdString());
    delete window;
    return nullptr;
  }
  // Every open starts afresh: a closed window goes with its view.
  QObject::connect(window, &QWindow::visibleChanged, window, [window](bool visible) {
    if (!visible) window->deleteLater();
  });
  register_main_window(*window);
  // The focus starts on the root; a sign-in card that the first render makes
  // then takes it, as it does whenever it is made.
  view->focus_handle->focus();
  // The first frame shows the body as it stands, with the covers at hand:
  // the library page for a user whose saved sign-in is being read, never the
  // card for a moment.
  if (shared.account) {
    account::wait_for_saved_sign_in(*shared.account, std::chrono::steady_clock::now() + first_frame_sign_in_wait);
  }
  view->render_now();
  view->covers->wait_for_decodes(first_frame_cover_wait);
  window->show();
  window->requestActivate();
  show_update_prompt();
  return window;
}

QQuickWindow* open_main_window() { return open_main_window(shared()); }

}  // namespace olvane_launcher
