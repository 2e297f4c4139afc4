#pragma once
// TextFieldInput: the focusable box of a text field. It covers the whole
// field box (its padding included), takes the keyboard focus, the mouse and
// the platform's text input, and acts on the field's model through its
// TextFieldView:
// - the text_field::* actions, which the window's key dispatcher
//   resolves in the item's key context "TextField" while the field is
//   focused and hands to the item as the innermost action target;
// - typed characters: a key with printable text and no binding goes in as
//   the model's replace-text operation;
// - the left button: a press focuses the field and places the caret (with
//   Shift extends the selection), a drag selects while the pointer is over
//   the box, and the release anywhere ends the drag; a double click is a
//   press;
// - the input method: Qt's queries and events mapped onto the model, where
//   a composition lives inside the content as the marked range.
// TextFieldBox.qml puts it together with the look and the TextElement.
#include <QPointer>
#include <QQuickItem>

#include "launcher/text_field/text_field.h"
#include "launcher/ui_kit/actions.h"
#include "launcher/ui_kit/key_dispatcher.h"
#include "launcher/views/text_element.h"
#include "launcher/views/text_field_view.h"

namespace olvane_launcher {

class TextFieldInput : public QQuickItem, public ActionTarget {
  Q_OBJECT
  Q_PROPERTY(olvane_launcher::TextFieldView* view READ view WRITE set_view NOTIFY viewChanged)
  // The element that paints the line: its font answers the input method.
  Q_PROPERTY(olvane_launcher::TextElement* element READ element WRITE set_element NOTIFY elementChanged)

 public:
  explicit TextFieldInput(QQuickItem* parent = nullptr);

  TextFieldView* view() const { return view_; }
  void set_view(TextFieldView* view);
  TextElement* element() const { return element_; }
  void set_element(TextElement* element);

  // One text_field::* action on the field.
  void perform(const text_field::Action& action);
  // The item is the key context "TextField" and a Tab stop (no tab index):
  // the dispatcher offers it every action on the focus path; it takes the
  // text_field::* actions, and no other.
  bool on_action(const Action& action) override;

  QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

  Q_SIGNAL void viewChanged();
  Q_SIGNAL void elementChanged();

 protected:
  void inputMethodEvent(QInputMethodEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseUngrabEvent() override;
  void focusOutEvent(QFocusEvent* event) override;
  void geometryChange(const QRectF& new_geometry, const QRectF& old_geometry) override;
  void componentComplete() override;

 private:
  void declare_context_and_stop();
  void press(QMouseEvent* event);
  void field_changed();

  QPointer<TextFieldView> view_;
  QPointer<TextElement> element_;
  QMetaObject::Connection changed_connection_;
};

}  // namespace olvane_launcher
