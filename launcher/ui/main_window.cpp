#include "launcher/ui/main_window.h"

#include <QGuiApplication>
#include <QQmlEngine>
#include <QQmlError>
#include <QQuickView>
#include <QScreen>
#include <QStringList>

#include "core/log/log.h"
#include "launcher/app/asset_images.h"
#include "launcher/ui/key_dispatcher.h"
#include "launcher/ui/main_windows.h"
#include "launcher/views/library_view.h"
#include "launcher/views/update_prompt.h"
#include "launcher/views/view_qml_types.h"

namespace olvane_launcher {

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
  view->notify();
  window->show();
  window->requestActivate();
  view->focus_handle->focus();
  show_update_prompt();
  return window;
}

QQuickWindow* open_main_window() { return open_main_window(shared()); }

}  // namespace olvane_launcher
