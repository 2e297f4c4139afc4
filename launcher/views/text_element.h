#pragma once
// TextElement: the painted line of a text field: the content, the
// placeholder in the muted colour, or one bullet per character of a masked
// field; the selection fill, the 2 px caret while the field is focused, and
// the composition's 1 px underline, scrolled so that the caret stays in
// view.
//
// Every change of the field polishes the element. The polish, on the GUI
// thread, shapes the line with QTextLayout, measures it into a ShapedLine,
// works out the frame with text_frame() and records the line, the element's
// window rectangle and the scroll in the field (the mouse hit test and the
// input method answer from them). paint() only draws that frame, so it is
// safe wherever the scene graph calls it.
//
// It sits inside the field's box, inside the padding: the box gives it its
// width, and its height is the line height (22 px in TextFieldBox.qml).
#include <memory>
#include <optional>

#include <QColor>
#include <QFont>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QTextLayout>

#include "launcher/text_field/text_frame.h"
#include "launcher/views/text_field_view.h"

namespace olvane_launcher {

// One line of text shaped for painting: the laid-out pieces, each with the x
// where it starts, and the line's caret positions (ShapedLine): the x of
// each character start where Qt allows a caret, and of the end, with its
// byte index into the UTF-8 text, in visual order.
//
// A line of up to a thousand UTF-16 units is one piece, measured by Qt as a
// whole (so right-to-left runs come out right). A longer one (a pasted
// megabyte) is shaped in pieces of a few hundred units cut at caret
// positions: measuring a caret position costs Qt a walk along its piece,
// which over one huge piece would take minutes per frame.
struct ShapedText {
  struct Piece {
    qreal x = 0;
    qreal width = 0;
    std::unique_ptr<QTextLayout> layout;
  };
  std::vector<Piece> pieces;
  ShapedLine line;
};

// `utf8` and `text` are the same text; each piece's line is placed at
// (0, line_y) inside its layout.
ShapedText shape_text(std::string_view utf8, const QString& text, const QFont& font, qreal line_y);

class TextElement : public QQuickPaintedItem {
  Q_OBJECT
  Q_PROPERTY(olvane_launcher::TextFieldView* view READ view WRITE set_view NOTIFY viewChanged)
  Q_PROPERTY(QFont font READ font WRITE set_font NOTIFY fontChanged)
  Q_PROPERTY(QColor color READ color WRITE set_color NOTIFY colorChanged)
  // Whether the field holds the keyboard focus: only then is the caret drawn.
  Q_PROPERTY(bool focused READ focused WRITE set_focused NOTIFY focusedChanged)


 public:
  explicit TextElement(QQuickItem* parent = nullptr);
  ~TextElement() override;

  TextFieldView* view() const { return view_; }
  void set_view(TextFieldView* view);
  QFont font() const { return font_; }
  void set_font(const QFont& font);
  QColor color() const { return color_; }
  void set_color(const QColor& color);
  bool focused() const { return focused_; }
  void set_focused(bool focused);

  // Measures again at once when the element has moved in the window since
  // its last polish (a layout above it shifted it), so that hit tests and
  // the input method read where the line is now.
  void refresh_if_moved();

  // What the last polish decided, for tests.
  const std::optional<TextFrame>& frame() const { return frame_; }

  void paint(QPainter* painter) override;

  Q_SIGNAL void viewChanged();
  Q_SIGNAL void fontChanged();
  Q_SIGNAL void colorChanged();
  Q_SIGNAL void focusedChanged();
  // A polish recorded a new frame in the field.
  Q_SIGNAL void framed();

 protected:
  void updatePolish() override;
  void geometryChange(const QRectF& new_geometry, const QRectF& old_geometry) override;
  void itemChange(ItemChange change, const ItemChangeData& value) override;

 private:
  void prepaint();

  QPointer<TextFieldView> view_;
  QMetaObject::Connection changed_connection_;
  QFont font_;
  QColor color_{0xEC, 0xE9, 0xE4};
  bool focused_ = false;

  // The frame that paint() draws, made by the last polish.
  ShapedText shaped_;
  QColor text_color_;
  QPointF scene_origin_;
  std::optional<TextFrame> frame_;
};

}  // namespace olvane_launcher
