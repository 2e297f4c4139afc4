#include "launcher/ui/main_window.h"

#include <QApplication>
#include <QQmlContext>
#include <QQmlError>
#include <QQuickView>
#include <QScreen>
#include <QStringList>

#include "core/common/log.h"
#include "launcher/shell/data_folder.h"
#include "olvane/build_config.h"

namespace olvane_launcher {

QQuickWindow* open_main_window(QApplication& app) {
  auto* view = new QQuickView;
  view->setTitle(QString::fromUtf8(product_title));
  view->setResizeMode(QQuickView::SizeRootObjectToView);
  view->setMinimumSize(QSize(main_window_min_width, main_window_min_height));
  view->rootContext()->setContextProperty("launcherVersion", QString::fromUtf8(olvane_build::version));
  view->setSource(QUrl(QStringLiteral("qrc:/olvane/ui/qml/MainWindow.qml")));
  if (view->status() != QQuickView::Ready) {
    QStringList texts;
    for (const QQmlError& error : view->errors()) texts << error.toString();
    launcher_core::log::target("olvane_launcher::ui")
        ->error("opening the window: {}", texts.join(QStringLiteral("; ")).toStdString());
    delete view;
    return nullptr;
  }
  QRect bounds(0, 0, main_window_width, main_window_height);
  if (QScreen* screen = app.primaryScreen()) bounds.moveCenter(screen->geometry().center());
  view->setGeometry(bounds);
  // Every open starts afresh: a closed window is gone with its view.
  QObject::connect(view, &QWindow::visibleChanged, view, [view](bool visible) {
    if (!visible) view->deleteLater();
  });
  view->show();
  view->requestActivate();
  return view;
}

QQuickWindow* main_window() {
  for (QWindow* window : QGuiApplication::topLevelWindows()) {
    if (auto* quick = qobject_cast<QQuickWindow*>(window); quick != nullptr && quick->isVisible()) return quick;
  }
  return nullptr;
}

void activate_window(QQuickWindow& window) {
  if (window.windowStates() & Qt::WindowMinimized) window.setWindowStates(window.windowStates() & ~Qt::WindowMinimized);
  window.show();
  window.raise();
  window.requestActivate();
}

}  // namespace olvane_launcher
