/*
 * Joins a shared TextField to Qt: the model's redraw and Enter callbacks become signals, and
 * clipboard text is converted between QString and the model's UTF-8. The constructor installs both
 * callbacks and the destructor removes them, since the model may outlive the view.
 */
#include "launcher/views/text_field_view.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>

namespace olvane_launcher {

std::optional<std::string> QtClipboard::read_text() {
  const QMimeData* data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
  if (data == nullptr || !data->hasText()) return std::nullopt;
  return data->text().toStdString();
}

void QtClipboard::write_text(std::string_view text) {
  QGuiApplication::clipboard()->setText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())),
                                        QClipboard::Clipboard);
}

TextFieldView::TextFieldView(std::shared_ptr<TextField> field, QObject* parent)
    : QObject(parent), field_(std::move(field)), focus_handle_(new FocusHandle(this)) {
  QPointer<TextFieldView> self(this);
  field_->set_redraw_handler([self] {
    if (self) Q_EMIT self->changed();
  });
  // The view is checked twice because it can be destroyed between Enter and the queued call, which
  // runs on a later pass of the event loop.
  subscription_ = field_->subscribe_submitted([self](const TextFieldSubmitted&) {
    if (!self) return;
    QMetaObject::invokeMethod(
        self.data(), [self] { if (self) Q_EMIT self->submitted(); }, Qt::QueuedConnection);
  });
}

TextFieldView::~TextFieldView() {
  // This clears whichever handler the model holds, so a model should have one view at a time.
  field_->set_redraw_handler(nullptr);
  field_->unsubscribe_submitted(subscription_);
}

QString TextFieldView::placeholder() const {
  const std::string& text = field_->placeholder();
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace olvane_launcher
