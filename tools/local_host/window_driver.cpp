// The window driver of the local launcher builds: with OLVANE_LOCAL_DRIVER
// set to a socket path, the launcher listens there (a local socket) for
// commands from a whole-program test, one line each, answered by one line of
// JSON. The test works the window only the way a user does, with key presses
// and mouse clicks sent through the platform's input path; it reads back
// what the window shows to know when to go on.
//
//   key NAME [shift] [ctrl] [COUNT]
//                             a key press and release (COUNT back to back)
//                             on the focused window
//                             (NAME: a Qt key name without "Key_": Tab,
//                             Return, Escape, Right, Space, A, ...)
//   type TEXT                 the text typed key by key
//   click OBJECTNAME [COUNT]  a left click (or COUNT back to back) in the
//                             middle of the visible item
//   press LABEL               a left click on the prompt button with that label
//   state                     the process id, the windows (title, size,
//                             active, every named item: name, text (or the
//                             texts shown inside it), visible, focus,
//                             geometry) and open prompts with their texts and
//                             buttons
//   shot PATH                 the main window as a PNG, open prompts drawn
//                             over its middle
//   unfocus                   a helper window takes the focus from the main
//                             window (to see a second start bring it back)
//   activate                  the main window is activated, as a window
//                             manager does on a click on its title bar (the
//                             offscreen platform gives nothing the focus
//                             back when a prompt closes)
//   close                     the main window is closed as its title bar's
//                             close button closes it
//
// The product launcher has no such code: only olvane-launcher-local links it.
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

#include <QAbstractButton>
#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMessageBox>
#include <QMetaEnum>
#include <QPainter>
#include <QPixmap>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QTimer>
#include <QWindow>

namespace {

QQuickWindow* main_quick_window() {
  for (QWindow* window : QGuiApplication::topLevelWindows()) {
    if (auto* quick = qobject_cast<QQuickWindow*>(window); quick && quick->isVisible()) return quick;
  }
  return nullptr;
}

std::vector<QMessageBox*> open_prompts() {
  std::vector<QMessageBox*> prompts;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) prompts.push_back(box);
  }
  return prompts;
}

// Where key presses go: the newest open prompt, else the focused window,
// else the main window.
QWindow* key_window() {
  std::vector<QMessageBox*> prompts = open_prompts();
  if (!prompts.empty() && prompts.back()->windowHandle()) return prompts.back()->windowHandle();
  if (QWindow* focused = QGuiApplication::focusWindow()) return focused;
  return main_quick_window();
}

// The texts shown inside an item (a button's label), in tree order.
void gather_texts(QQuickItem* item, QStringList& out) {
  for (QQuickItem* child : item->childItems()) {
    if (!child->isVisible()) continue;
    const QVariant text = child->property("text");
    if (text.isValid() && !text.toString().isEmpty()) out << text.toString();
    gather_texts(child, out);
  }
}

void collect_items(QQuickItem* item, QJsonArray& out) {
  if (!item->objectName().isEmpty()) {
    const QRectF box = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    QJsonObject entry{{"name", item->objectName()},
                      {"visible", item->isVisible()},
                      {"focus", item->hasActiveFocus()},
                      {"x", box.x()},
                      {"y", box.y()},
                      {"w", box.width()},
                      {"h", box.height()},
                      {"opacity", item->opacity()}};
    const QVariant text = item->property("text");
    if (text.isValid()) {
      entry["text"] = text.toString();
    } else {
      QStringList texts;
      gather_texts(item, texts);
      if (!texts.isEmpty()) entry["text"] = texts.join(' ');
    }
    out.append(entry);
  }
  for (QQuickItem* child : item->childItems()) collect_items(child, out);
}

QQuickItem* find_item(QQuickItem* item, const QString& name) {
  if (item->objectName() == name && item->isVisible()) return item;
  for (QQuickItem* child : item->childItems()) {
    if (QQuickItem* found = find_item(child, name)) return found;
  }
  return nullptr;
}

QJsonObject state() {
  QJsonArray windows;
  for (QWindow* window : QGuiApplication::topLevelWindows()) {
    auto* quick = qobject_cast<QQuickWindow*>(window);
    if (quick == nullptr || !quick->isVisible()) continue;
    QJsonArray items;
    collect_items(quick->contentItem(), items);
    windows.append(QJsonObject{{"title", quick->title()},
                               {"width", quick->width()},
                               {"height", quick->height()},
                               {"minWidth", quick->minimumWidth()},
                               {"minHeight", quick->minimumHeight()},
                               {"active", quick->isActive()},
                               {"focus", quick->activeFocusItem() ? quick->activeFocusItem()->objectName() : QString()},
                               {"items", items}});
  }
  QJsonArray prompts;
  for (QMessageBox* box : open_prompts()) {
    QJsonArray buttons;
    for (QAbstractButton* button : box->buttons()) buttons.append(button->text());
    prompts.append(QJsonObject{{"text", box->text()}, {"detail", box->informativeText()}, {"buttons", buttons}});
  }
  return QJsonObject{{"ok", true},
                     {"pid", static_cast<qint64>(QCoreApplication::applicationPid())},
                     {"windows", windows},
                     {"prompts", prompts}};
}

QJsonObject failed(const QString& why) { return QJsonObject{{"ok", false}, {"error", why}}; }

QJsonObject key(const QStringList& words) {
  if (words.size() < 2) return failed("key NAME");
  bool known = false;
  const int code = QMetaEnum::fromType<Qt::Key>().keyToValue(("Key_" + words[1]).toLatin1().constData(), &known);
  if (!known) return failed("no key " + words[1]);
  Qt::KeyboardModifiers modifiers;
  if (words.contains("shift")) modifiers |= Qt::ShiftModifier;
  if (words.contains("ctrl")) modifiers |= Qt::ControlModifier;
  // A last word that is a number presses the key that many times, back to
  // back, before the window can redraw.
  bool counted = false;
  const int count = words.size() > 2 ? words.back().toInt(&counted) : 1;
  QWindow* window = key_window();
  if (window == nullptr) return failed("no window");
  for (int i = 0; i < (counted ? std::max(1, count) : 1); ++i)
    QTest::keyClick(window, static_cast<Qt::Key>(code), modifiers);
  return QJsonObject{{"ok", true}};
}

QJsonObject type(const QString& text) {
  QWindow* window = key_window();
  if (window == nullptr) return failed("no window");
  for (QChar c : text) QTest::keyClick(window, c.toLatin1());
  return QJsonObject{{"ok", true}};
}

QJsonObject click(const QStringList& words) {
  if (words.size() < 2) return failed("click OBJECTNAME [COUNT]");
  QQuickWindow* window = main_quick_window();
  if (window == nullptr) return failed("no window");
  QQuickItem* item = find_item(window->contentItem(), words[1]);
  if (item == nullptr) return failed("no visible item " + words[1]);
  const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
  // Several clicks go out back to back, before the window can redraw.
  const int count = words.size() > 2 ? std::max(1, words[2].toInt()) : 1;
  for (int i = 0; i < count; ++i) QTest::mouseClick(window, Qt::LeftButton, {}, centre.toPoint());
  return QJsonObject{{"ok", true}};
}

QJsonObject press(const QString& label) {
  for (QMessageBox* box : open_prompts()) {
    for (QAbstractButton* button : box->buttons()) {
      if (button->text() == label) {
        QTest::mouseClick(button, Qt::LeftButton);
        return QJsonObject{{"ok", true}};
      }
    }
  }
  return failed("no prompt button " + label);
}

QJsonObject shot(const QString& path) {
  QQuickWindow* window = main_quick_window();
  if (window == nullptr) return failed("no window");
  // Open prompts drawn over the window's middle, as the user sees them.
  QImage image = window->grabWindow();
  QPainter painter(&image);
  for (QMessageBox* box : open_prompts()) {
    const QPixmap prompt = box->grab();
    painter.drawPixmap((image.width() - prompt.width()) / 2, (image.height() - prompt.height()) / 2, prompt);
  }
  painter.end();
  if (!image.save(path, "PNG")) return failed("cannot write " + path);
  return QJsonObject{{"ok", true}};
}

QJsonObject unfocus() {
  static QWindow* helper = nullptr;
  if (helper == nullptr) {
    helper = new QWindow();
    helper->setTitle("driver helper");
    helper->resize(50, 50);
  }
  helper->show();
  helper->requestActivate();
  return QJsonObject{{"ok", true}};
}

QJsonObject activate() {
  QQuickWindow* window = main_quick_window();
  if (window == nullptr) return failed("no window");
  window->requestActivate();
  return QJsonObject{{"ok", true}};
}

QJsonObject close_window() {
  QQuickWindow* window = main_quick_window();
  if (window == nullptr) return failed("no window");
  // After the answer has gone out: the application may quit at once.
  QTimer::singleShot(0, window, [window] { window->close(); });
  return QJsonObject{{"ok", true}};
}

QJsonObject run(const QString& line) {
  const QStringList words = line.split(' ', Qt::SkipEmptyParts);
  if (words.isEmpty()) return failed("empty command");
  const QString& command = words[0];
  const QString rest = line.section(' ', 1);
  if (command == "key") return key(words);
  if (command == "type") return type(rest);
  if (command == "click") return click(words);
  if (command == "press") return press(rest);
  if (command == "state") return state();
  if (command == "shot") return shot(rest);
  if (command == "unfocus") return unfocus();
  if (command == "close") return close_window();
  if (command == "activate") return activate();
  return failed("unknown command " + command);
}

void start_driver() {
  const char* path = std::getenv("OLVANE_LOCAL_DRIVER");
  if (path == nullptr || *path == '\0') return;
  // After the application's own start, on the first turn of its loop.
  QTimer::singleShot(0, [path = QString::fromLocal8Bit(path)] {
    auto* server = new QLocalServer(QCoreApplication::instance());
    QLocalServer::removeServer(path);
    if (!server->listen(path)) {
      qWarning("window driver: cannot listen on %s", qPrintable(path));
      return;
    }
    QObject::connect(server, &QLocalServer::newConnection, server, [server] {
      while (QLocalSocket* socket = server->nextPendingConnection()) {
        QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket] {
          while (socket->canReadLine()) {
            const QString line = QString::fromUtf8(socket->readLine()).trimmed();
            const QByteArray answer = QJsonDocument(run(line)).toJson(QJsonDocument::Compact) + "\n";
            socket->write(answer);
            socket->flush();
          }
        });
      }
    });
  });
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(start_driver)
