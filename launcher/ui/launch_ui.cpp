#include "launcher/ui/launch_ui.h"

#include <memory>
#include <utility>

#include <QApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QPushButton>
#include <QQuickWindow>
#include <QTimer>
#include <QUrl>
#include <QWindow>

#include "launcher/shell/qt_channel_reader.h"
#include "launcher/ui/main_window.h"

namespace olvane_launcher {
namespace {

// Owns what launch_ui took over; a child of the application.
class UiHost : public QObject {
 public:
  UiHost(QApplication& app, LaunchData launch)
      : QObject(&app),
        app_(app),
        changed_(std::move(launch.changed_rx), [this] { on_changed(); }),
        requests_(std::move(launch.ui_request_rx), [this] { on_requests(); }),
        show_(std::move(launch.show_rx), [this] { on_show(); }) {
    shared_.runtime = std::move(launch.runtime);
    shared_.data_folder = std::move(launch.data_folder);
    fold_.setSingleShot(true);
    fold_.setInterval(100);
    connect(&fold_, &QTimer::timeout, this, [this] { redraw(); });
  }

  Shared shared_;

 private:
  void on_changed() {
    bool any = false;
    while (changed_.try_receive()) any = true;
    if (any && !fold_.isActive()) fold_.start();
  }

  void redraw() {
    while (changed_.try_receive()) {
    }
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
      if (auto* quick = qobject_cast<QQuickWindow*>(window)) quick->update();
    }
  }

  void on_requests() {
    while (std::optional<UiRequest> request = requests_.try_receive()) {
      if (auto* open = std::get_if<UiRequest::OpenUrl>(&request->value)) {
        QDesktopServices::openUrl(QUrl(QString::fromStdString(open->url)));
      } else {
        ask(std::get<UiRequest::Confirm>(std::move(request->value)));
      }
    }
  }

  void ask(UiRequest::Confirm confirm) {
    QQuickWindow* window = main_window();
    if (window == nullptr) {
      confirm.reply.send(false);
      return;
    }
    auto* box = new QMessageBox(QMessageBox::Information, QString::fromStdString(confirm.title),
                                QString::fromStdString(confirm.title));
    box->setInformativeText(QString::fromStdString(confirm.detail));
    QPushButton* yes = box->addButton(QString::fromUtf8(confirm.confirm_label), QMessageBox::AcceptRole);
    box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // A prompt of the main window: kept above it by the window manager.
    box->winId();
    if (QWindow* handle = box->windowHandle()) handle->setTransientParent(window);
    auto reply = std::make_shared<ConfirmReply>(std::move(confirm.reply));
    connect(box, &QMessageBox::finished, box, [box, yes, reply] { reply->send(box->clickedButton() == yes); });
    box->open();
  }

  void on_show() {
    while (show_.try_receive()) {
      if (QQuickWindow* window = main_window()) {
        activate_window(*window);
      } else {
        open_main_window(app_);
      }
    }
  }

  QApplication& app_;
  QTimer fold_;
  QtChannelReader<Unit> changed_;
  QtChannelReader<UiRequest> requests_;
  QtChannelReader<Unit> show_;
};

UiHost* host = nullptr;

}  // namespace

const Shared& shared() { return host->shared_; }

void launch_ui(QApplication& app, LaunchData launch) {
  host = new UiHost(app, std::move(launch));
  QObject::connect(host, &QObject::destroyed, [] { host = nullptr; });
  open_main_window(app);
}

void reopen_main_window(QApplication& app) {
  if (main_window() == nullptr) open_main_window(app);
}

}  // namespace olvane_launcher
