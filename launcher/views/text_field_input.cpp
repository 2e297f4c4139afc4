#include "launcher/views/text_field_input.h"

#include <algorithm>

#include <QCursor>
#include <QGuiApplication>
#include <QInputMethod>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>

#include "launcher/ui_kit/focus.h"

namespace olvane_launcher {

namespace {

QString to_qstring(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QRectF to_qrect(const RectF& r) { return QRectF(r.x, r.y, r.width, r.height); }

// Key text that is typed into the field: printable characters, and not a
// control-key stroke (AltGr arrives as control and alt together and types).
bool is_typed_text(const QString& text, Qt::KeyboardModifiers modifiers) {
  if (text.isEmpty()) return false;
  if ((modifiers & Qt::ControlModifier) && !(modifiers & Qt::AltModifier)) return false;
  if (modifiers & Qt::MetaModifier) return false;
  return std::none_of(text.begin(), text.end(), [](QChar c) {
    return c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator;
  });
}

// What Qt's input method sees: the content without the composition (Qt keeps
// a preedit outside its text), with the caret and the anchor as byte offsets
// into it. A masked field answers with one bullet per character instead.
struct ImeView {
  std::string text;  // UTF-8, the composition taken out
  std::size_t cursor = 0;
  std::size_t anchor = 0;
};

ImeView ime_view(const TextField& field) {
  const std::string& content = field.content();
  ImeView view;
  if (const std::optional<ByteRange> marked = field.marked_range()) {
    view.text = content.substr(0, marked->start) + content.substr(marked->end);
    view.cursor = view.anchor = marked->start;
  } else {
    view.text = content;
    const ByteRange selection = field.selected_range();
    view.cursor = field.cursor_offset();
    view.anchor = field.selection_reversed() ? selection.end : selection.start;
  }
  return view;
}

QString shown(const TextField& field, std::string_view text) {
  return to_qstring(field.masked() ? masked_text(text) : std::string(text));
}

qsizetype utf16_length(std::string_view text) { return to_qstring(text).size(); }

}  // namespace

TextFieldInput::TextFieldInput(QQuickItem* parent) : QQuickItem(parent) {
  setFlag(ItemAcceptsInputMethod, true);
  setFlag(ItemIsFocusScope, false);
  setAcceptedMouseButtons(Qt::LeftButton);
  setCursor(QCursor(Qt::IBeamCursor));
  declare_context_and_stop();
}

// The key context and the Tab stop live in attached objects; one made while
// QML is still building the item does not survive the build, so they are
// declared again once the component is complete.
void TextFieldInput::declare_context_and_stop() {
  KeyContext::of(this)->set_name(QString::fromUtf8(text_field_context.data(), text_field_context.size()));
  Focus::of(this)->set_tab_stop(true);
}

void TextFieldInput::componentComplete() {
  QQuickItem::componentComplete();
  declare_context_and_stop();
}

bool TextFieldInput::on_action(const Action& action) {
  const std::optional<text_field::Action> field_action = as_text_field_action(action);
  if (!field_action || view_ == nullptr) return false;
  perform(*field_action);
  return true;
}

void TextFieldInput::set_view(TextFieldView* view) {
  if (view == view_) return;
  QObject::disconnect(changed_connection_);
  view_ = view;
  if (view_ != nullptr) changed_connection_ = connect(view_, &TextFieldView::changed, this, [this] { field_changed(); });
  Q_EMIT viewChanged();
}

void TextFieldInput::set_element(TextElement* element) {
  if (element == element_) return;
  element_ = element;
  Q_EMIT elementChanged();
}

void TextFieldInput::field_changed() {
  if (hasActiveFocus()) QGuiApplication::inputMethod()->update(Qt::ImQueryInput);
}

void TextFieldInput::perform(const text_field::Action& action) {
  if (view_ == nullptr) return;
  view_->field().perform(action, view_->clipboard());
}

// ---------------------------------------------------------------- keys

void TextFieldInput::keyPressEvent(QKeyEvent* event) {
  if (view_ == nullptr) {
    event->ignore();
    return;
  }
  // In a window with the key dispatcher every key bound on the focus path
  // has been taken already; in one without it (a bare test or tool window)
  // the field resolves its own bindings here.
  if (window() != nullptr && KeyDispatcher::of(*window()) == nullptr) {
    if (const std::optional<std::string> stroke = keystroke_text(event->key(), event->modifiers())) {
      if (const std::optional<text_field::Action> action = text_field::action_for_keystroke(*stroke)) {
        perform(*action);
        event->accept();
        return;
      }
    }
  }
  if (is_typed_text(event->text(), event->modifiers())) {
    view_->field().replace_text_in_range(std::nullopt, event->text().toStdString());
    event->accept();
    return;
  }
  event->ignore();
}

// ---------------------------------------------------------------- mouse

void TextFieldInput::press(QMouseEvent* event) {
  if (view_ == nullptr || event->button() != Qt::LeftButton) {
    event->ignore();
    return;
  }
  FocusHandle* handle = view_->focus_handle();
  if (handle->item() == this) {
    handle->focus();
  } else {
    forceActiveFocus(Qt::MouseFocusReason);
  }
  if (element_ != nullptr) element_->refresh_if_moved();
  const QPointF p = event->scenePosition();
  view_->field().mouse_down(PointerButton::Primary, {static_cast<float>(p.x()), static_cast<float>(p.y())},
                            (event->modifiers() & Qt::ShiftModifier) != 0);
  event->accept();
}

void TextFieldInput::mousePressEvent(QMouseEvent* event) { press(event); }

// The click count plays no part: a double click places the caret again.
void TextFieldInput::mouseDoubleClickEvent(QMouseEvent* event) { press(event); }

void TextFieldInput::mouseMoveEvent(QMouseEvent* event) {
  if (view_ == nullptr) return;
  // The press grabbed the mouse, so moves outside the box arrive too; only
  // those over the box extend the selection.
  const QPointF p = event->scenePosition();
  view_->field().mouse_move({static_cast<float>(p.x()), static_cast<float>(p.y())}, contains(event->position()));
}

void TextFieldInput::mouseReleaseEvent(QMouseEvent* event) {
  // Over the box or anywhere else in the window: the grab brings it here.
  if (view_ != nullptr && event->button() == Qt::LeftButton) view_->field().mouse_up(PointerButton::Primary);
}

void TextFieldInput::mouseUngrabEvent() {
  if (view_ != nullptr) view_->field().mouse_up(PointerButton::Primary);
}

void TextFieldInput::focusOutEvent(QFocusEvent* event) {
  // A composition still open when the focus leaves stays as typed text.
  if (view_ != nullptr && view_->field().marked_range()) {
    view_->field().unmark_text();
    if (element_ != nullptr) element_->polish();
  }
  QQuickItem::focusOutEvent(event);
}

void TextFieldInput::geometryChange(const QRectF& new_geometry, const QRectF& old_geometry) {
  QQuickItem::geometryChange(new_geometry, old_geometry);
  // The element's window rectangle moves with the box.
  if (element_ != nullptr) element_->polish();
}

// ---------------------------------------------------------------- input method

QVariant TextFieldInput::inputMethodQuery(Qt::InputMethodQuery query) const {
  if (view_ == nullptr) return QQuickItem::inputMethodQuery(query);
  if (element_ != nullptr) element_->refresh_if_moved();
  const TextField& field = view_->field();
  const auto caret_rectangle = [&](std::size_t byte_offset) -> QVariant {
    const std::optional<RectF> bounds = field.last_bounds();
    if (!bounds) return QRectF();
    const std::size_t at = field.offset_to_utf16(byte_offset);
    const std::optional<RectF> rect = field.bounds_for_range({at, at}, *bounds);
    if (!rect) return QRectF();
    return mapRectFromScene(to_qrect(*rect));
  };

  switch (query) {
    case Qt::ImEnabled:
      return true;
    case Qt::ImHints:
      // A password never goes into an input method's dictionary or
      // predictions, and is never shown by it.
      if (field.masked()) {
        return static_cast<int>(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText |
                                Qt::ImhNoAutoUppercase);
      }
      return static_cast<int>(Qt::ImhNone);
    case Qt::ImReadOnly:
      return false;
    case Qt::ImFont:
      return element_ != nullptr ? element_->font() : QFont();
    case Qt::ImCursorRectangle: {
      const std::optional<ByteRange> marked = field.marked_range();
      return caret_rectangle(marked ? marked->start : field.cursor_offset());
    }
    case Qt::ImAnchorRectangle: {
      const std::optional<ByteRange> marked = field.marked_range();
      const ByteRange s = field.selected_range();
      return caret_rectangle(marked ? marked->start : field.selection_reversed() ? s.end : s.start);
    }
    default:
      break;
  }

  // The text-bearing queries, over the content without the composition;
  // bullets in a masked field, so the password never leaves it. Positions
  // count UTF-16 units of the real text, as every range exchanged with the
  // platform does.
  const ImeView ime = ime_view(field);
  const std::string_view text = ime.text;
  switch (query) {
    case Qt::ImCursorPosition:
    case Qt::ImAbsolutePosition:
      return static_cast<int>(utf16_length(text.substr(0, ime.cursor)));
    case Qt::ImAnchorPosition:
      return static_cast<int>(utf16_length(text.substr(0, ime.anchor)));
    case Qt::ImSurroundingText:
      return shown(field, text);
    case Qt::ImCurrentSelection: {
      const std::size_t from = std::min(ime.cursor, ime.anchor);
      const std::size_t to = std::max(ime.cursor, ime.anchor);
      return shown(field, text.substr(from, to - from));
    }
    case Qt::ImTextBeforeCursor:
      return shown(field, text.substr(0, ime.cursor));
    case Qt::ImTextAfterCursor:
      return shown(field, text.substr(ime.cursor));
    default:
      return QQuickItem::inputMethodQuery(query);
  }
}

void TextFieldInput::inputMethodEvent(QInputMethodEvent* event) {
  if (view_ == nullptr) {
    event->ignore();
    return;
  }
  TextField& field = view_->field();
  const QString commit = event->commitString();
  const bool replaces = event->replacementLength() != 0;

  // A commit: the composition gives way, then the commit replaces Qt's range
  // (relative to the caret in the text without the composition) or else the
  // selection. The range is put in order and kept inside the content.
  if (!commit.isEmpty() || replaces) {
    if (field.marked_range()) field.replace_text_in_range(std::nullopt, "");
    std::optional<Utf16Range> range;
    if (replaces) {
      const auto length = static_cast<long long>(field.offset_to_utf16(field.content().size()));
      const auto caret = static_cast<long long>(field.offset_to_utf16(field.cursor_offset()));
      // As Qt's own line edit does: the start is kept inside the text, then
      // the range runs on from there for its length.
      const long long from = caret + event->replacementStart();
      const long long to = from + event->replacementLength();
      const long long start = std::clamp(std::min(from, to), 0LL, length);
      const long long end = std::min(start + (std::max(from, to) - std::min(from, to)), length);
      range = Utf16Range{static_cast<std::size_t>(start), static_cast<std::size_t>(end)};
    }
    field.replace_text_in_range(range, commit.toStdString());
  }

  const QString preedit = event->preeditString();
  if (!preedit.isEmpty()) {
    // The new composition replaces the old one (or the selection), with the
    // caret where Qt's Cursor attribute puts it inside the composed text.
    std::optional<Utf16Range> inside;
    for (const QInputMethodEvent::Attribute& attribute : event->attributes()) {
      if (attribute.type != QInputMethodEvent::Cursor) continue;
      const auto at = static_cast<std::size_t>(std::clamp<qsizetype>(attribute.start, 0, preedit.size()));
      inside = Utf16Range{at, at};
    }
    field.replace_and_mark_text_in_range(std::nullopt, preedit.toStdString(), inside);
  } else if (field.marked_range()) {
    // The composition was withdrawn: its text goes.
    field.replace_and_mark_text_in_range(std::nullopt, "", std::nullopt);
  } else {
    // Outside a composition the input method may move the selection: from
    // its start, the caret at start + length (a negative length selects
    // backwards).
    for (const QInputMethodEvent::Attribute& attribute : event->attributes()) {
      if (attribute.type != QInputMethodEvent::Selection) continue;
      const auto length = static_cast<long long>(field.offset_to_utf16(field.content().size()));
      const long long anchor = std::clamp<long long>(attribute.start, 0, length);
      const long long caret = std::clamp<long long>(static_cast<long long>(attribute.start) + attribute.length, 0, length);
      field.move_to(field.offset_from_utf16(static_cast<std::size_t>(anchor)));
      field.select_to(field.offset_from_utf16(static_cast<std::size_t>(caret)));
    }
  }
  event->accept();
  QGuiApplication::inputMethod()->update(Qt::ImQueryAll);
}

}  // namespace olvane_launcher
