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
#include "launcher/ui_kit/theme_object.h"
#include "launcher/views/library_view.h"
#include "launcher/views/update_prompt.h"
#include "launcher/views/view_qml_types.h"

namespace olvane_launcher {
FirstFrameWaits first_frame_waits(WindowOpening opening) {
  switch (opening) {
    case WindowOpening::AtStart:
      // The saved sign-in is a small file that a start-up task reads at
      // once; a cover decodes in a few milliseconds on this kind of machine.
      return FirstFrameWaits{std::chrono::milliseconds(250), std::chrono::milliseconds(200)};
    case WindowOpening::Reopened: return FirstFrameWaits{};
  }
  return FirstFrameWaits{};
}

QQuickWindow* open_main_window(const Shared& shared, WindowOpening opening) {
  register_view_qml_types();
  register_library_view_types();
  auto* window = new QQuickView;
  window->setTitle(QString::fromUtf8(main_window_title));
  window->setFlags(Qt::Window);
  window->setColor(qt_colour(Palette::page));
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
  const FirstFrameWaits waits = first_frame_waits(opening);
  if (shared.account && waits.sign_in.count() > 0) {
    account::wait_for_saved_sign_in(*shared.account, std::chrono::steady_clock::now() + waits.sign_in);
  }
  view->render_now();
  if (waits.covers.count() > 0) view->covers->wait_for_decodes(waits.covers);
  window->show();
  window->requestActivate();
  show_update_prompt();
  return window;
}

QQuickWindow* open_main_window(WindowOpening opening) { return open_main_window(shared(), opening); }

}  // namespace olvane_launcher
