#pragma once
// TextFieldView: one text field as QML sees it. It holds a TextField model
// (shared with whoever else holds it, such as the sign-in card), the
// field's focus handle and its access to the system clipboard, and turns the
// model's redraw requests and its Enter events into Qt signals.
//
// Put a field on screen by giving a TextFieldView to a TextFieldBox:
//
//   // C++: one view per model, owned by the view object that shows it, e.g.
//   // in AccountPanelView:
//   email_view_ = new TextFieldView(panel_->shared_field(account_ui::PanelField::Email), this);
//   Q_PROPERTY(olvane_launcher::TextFieldView* emailField READ ... CONSTANT)
//
//   // QML (qrc:/olvane/views/qml/TextFieldBox.qml, types from Olvane.Views):
//   TextFieldBox {
//       objectName: "email"
//       view: panelView.emailField
//       font.family: fontFamily          // the inherited text style
//       Layout.fillWidth: true
//   }
//
// The box is 44 px tall and as wide as its parent gives it; `font` (15 px
// by default) and `textColour` (Theme.text) are the inherited text style, and
// `input` is the item that takes the keyboard focus. focusHandle()->focus()
// puts the focus into the field, now or as soon as its box exists; the field
// is a stop of the window's Tab order without a tab index. Enter in the field
// reaches the model's TextFieldSubmitted subscribers (the sign-in card
// submits on them) and then `submitted()`. The view holds the model's
// redraw hook while it lives.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <QObject>
#include <QString>

#include "launcher/text_field/text_field.h"
#include "launcher/ui_kit/focus.h"

namespace olvane_launcher {

// The system clipboard, plain text only.
class QtClipboard : public Clipboard {
 public:
  // None when the clipboard holds no text.
  std::optional<std::string> read_text() override;
  // One plain-text entry, nothing else.
  void write_text(std::string_view text) override;
};

class TextFieldView : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool masked READ masked CONSTANT)
  Q_PROPERTY(QString placeholder READ placeholder CONSTANT)
  Q_PROPERTY(olvane_launcher::FocusHandle* focusHandle READ focus_handle CONSTANT)

 public:
  // Takes over the model's redraw handler; subscribes to its Enter events
  // for as long as the view lives.
  explicit TextFieldView(std::shared_ptr<TextField> field, QObject* parent = nullptr);
  ~TextFieldView() override;

  TextField& field() { return *field_; }
  const TextField& field() const { return *field_; }
  const std::shared_ptr<TextField>& shared_field() const { return field_; }
  Clipboard& clipboard() { return clipboard_; }
  // The field's own focus handle, bound to its box's input item.
  FocusHandle* focus_handle() const { return focus_handle_; }

  bool masked() const { return field_->masked(); }
  QString placeholder() const;

  // The model asked to be drawn again.
  Q_SIGNAL void changed();
  // Enter reached the field; emitted after the key handler has returned.
  Q_SIGNAL void submitted();

 private:
  std::shared_ptr<TextField> field_;
  QtClipboard clipboard_;
  FocusHandle* focus_handle_;
  std::size_t subscription_ = 0;
};

}  // namespace olvane_launcher
