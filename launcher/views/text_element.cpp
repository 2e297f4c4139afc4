/*
 * Shapes one line of a text field and paints it with its selection, underline and caret. Property,
 * geometry and scene changes, and the field view's changed signal, only request a polish;
 * updatePolish then runs prepaint, which shapes the text, computes the frame and reports both back
 * to the field. paint works purely from that stored result, so anything that alters the picture
 * has to go through prepaint first. The field counts in UTF-8 bytes while Qt counts in UTF-16
 * units, and shape_text ties the two together.
 */
#include "launcher/views/text_element.h"

#include <algorithm>
#include <cmath>

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QInputMethod>
#include <QPainter>
#include <QTextBoundaryFinder>
#include <QTextOption>

namespace olvane_launcher {

namespace {

const QColor placeholder_color{0x9A, 0x9E, 0xA8};
const QColor caret_color{0xF2, 0xC4, 0x6D};
const QColor selection_color{0xF2, 0xC4, 0x6D, 64};

// Both limits count UTF-16 units: a text of 1000 units is still laid out whole, one of 1001 is cut
// into pieces.
constexpr qsizetype whole_line_limit = 1000;
constexpr qsizetype piece_length = 256;

QString to_qstring(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Expects the first byte of a character in valid UTF-8. A continuation byte is not recognised and
// would count as a two-byte lead, shifting every later offset.
std::size_t utf8_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

// Each character start (and the end) as a byte offset and a UTF-16 offset.
struct Position {
  std::size_t byte;
  qsizetype unit;
};

// For the characters a, é and an emoji (1, 2 and 4 bytes) the pairs are (0,0), (1,1), (3,2) and
// the end (7,4). The end entry is there even for empty text, so the result is never empty.
std::vector<Position> character_starts(std::string_view utf8) {
  std::vector<Position> starts;
  std::size_t byte = 0;
  qsizetype unit = 0;
  while (byte < utf8.size()) {
    starts.push_back({byte, unit});
    const std::size_t length = utf8_length(static_cast<unsigned char>(utf8[byte]));
    byte += length;
    // A four-byte character lies beyond the 16-bit range and takes a surrogate pair, two units, in
    // a QString.
    unit += length == 4 ? 2 : 1;
  }
  starts.push_back({utf8.size(), unit});
  return starts;
}

// No wrapping and a very large line width keep the whole text on one line. The vertical position
// is stored in the layout, so whoever draws it passes y as 0.
std::unique_ptr<QTextLayout> lay_out(const QString& text, const QFont& font, qreal line_y) {
  auto layout = std::make_unique<QTextLayout>(text, font);
  QTextOption option;
  option.setWrapMode(QTextOption::NoWrap);
  option.setTextDirection(Qt::LeftToRight);
  layout->setTextOption(option);
  layout->setCacheEnabled(true);
  layout->beginLayout();
  QTextLine line = layout->createLine();
  if (line.isValid()) {
    line.setLineWidth(1e7);
    line.setPosition(QPointF(0, line_y));
  }
  layout->endLayout();
  return layout;
}

}  // namespace

// The two texts must be the same string in both encodings, since offsets computed from the bytes
// index into the QString. Each piece is laid out separately and placed at the summed widths of
// those before it; glyph positions are relative to the whole line.
ShapedText shape_text(std::string_view utf8, const QString& text, const QFont& font, qreal line_y) {
  ShapedText shaped;
  const std::vector<Position> starts = character_starts(utf8);
  shaped.line.len = utf8.size();

  // The pieces as [from, to) indices into `starts`: the whole text when it is
  // short, else runs of about piece_length units, each ending at a grapheme
  // boundary of the whole text.
  std::vector<std::pair<std::size_t, std::size_t>> pieces;
  const std::size_t end = starts.size() - 1;
  if (text.size() <= whole_line_limit) {
    pieces.emplace_back(0, end);
  } else {
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    std::size_t first = 0;
    for (std::size_t i = 1; i < end; ++i) {
      // A cut falls on the first grapheme boundary at least 256 units after the last one. For 1001
      // plain ASCII letters the cuts are at 256, 512 and 768, leaving a last piece of 233 units.
      if (starts[i].unit - starts[first].unit < piece_length) continue;
      graphemes.setPosition(starts[i].unit);
      if (!graphemes.isAtBoundary()) continue;
      pieces.emplace_back(first, i);
      first = i;
    }
    pieces.emplace_back(first, end);
  }

  qreal x = 0;
  for (const auto& [from, to] : pieces) {
    const qsizetype unit_from = starts[from].unit;
    ShapedText::Piece piece;
    piece.x = x;
    piece.layout = lay_out(text.mid(unit_from, starts[to].unit - unit_from), font, line_y);
    const QTextLine line = piece.layout->lineAt(0);
    for (std::size_t i = from; i < to; ++i) {
      const auto unit = static_cast<int>(starts[i].unit - unit_from);
      // Offsets inside a cluster, such as before a combining accent, get no entry of their own.
      if (!piece.layout->isValidCursorPosition(unit)) continue;
      shaped.line.glyphs.push_back({static_cast<float>(x + line.cursorToX(unit)), starts[i].byte});
    }
    // Only the last piece adds its end, because an inner end is the next piece's start and would
    // appear twice. For empty text this is the one entry, at x 0.
    if (to == end) {
      const auto unit = static_cast<int>(starts[end].unit - unit_from);
      shaped.line.glyphs.push_back({static_cast<float>(x + line.cursorToX(unit)), starts[end].byte});
    }
    piece.width = line.naturalTextWidth();
    x += piece.width;
    shaped.pieces.push_back(std::move(piece));
  }
  shaped.line.width = static_cast<float>(x);
  // Right-to-left runs yield falling x for rising byte offsets, so the entries are put in order of
  // x. The stable sort keeps entries with equal x in byte order.
  std::stable_sort(shaped.line.glyphs.begin(), shaped.line.glyphs.end(),
                   [](const auto& a, const auto& b) { return a.x < b.x; });
  return shaped;
}

// ---------------------------------------------------------------- TextElement

TextElement::TextElement(QQuickItem* parent) : QQuickPaintedItem(parent) {
  font_.setPixelSize(15);
  setFlag(ItemHasContents, true);
}

TextElement::~TextElement() = default;

void TextElement::set_view(TextFieldView* view) {
  if (view == view_) return;
  // The old view's signal is cut first, so that only the current view can trigger a polish.
  // Several polish requests before a frame lead to one updatePolish.
  QObject::disconnect(changed_connection_);
  view_ = view;
  if (view_ != nullptr) changed_connection_ = connect(view_, &TextFieldView::changed, this, [this] { polish(); });
  polish();
  Q_EMIT viewChanged();
}

void TextElement::set_font(const QFont& font) {
  if (font == font_) return;
  font_ = font;
  polish();
  Q_EMIT fontChanged();
}

void TextElement::set_color(const QColor& color) {
  if (color == color_) return;
  color_ = color;
  polish();
  Q_EMIT colorChanged();
}

void TextElement::set_focused(bool focused) {
  if (focused == focused_) return;
  focused_ = focused;
  polish();
  Q_EMIT focusedChanged();
}

void TextElement::geometryChange(const QRectF& new_geometry, const QRectF& old_geometry) {
  QQuickPaintedItem::geometryChange(new_geometry, old_geometry);
  polish();
}

void TextElement::itemChange(ItemChange change, const ItemChangeData& value) {
  QQuickPaintedItem::itemChange(change, value);
  if (change == ItemSceneChange || change == ItemVisibleHasChanged || change == ItemParentHasChanged) polish();
}

// When an ancestor moves, geometryChange is not called here, yet the bounds recorded in the field
// are in scene coordinates and would be stale. Comparing the origin avoids shaping the text again
// when nothing moved.
void TextElement::refresh_if_moved() {
  if (!frame_ || mapToScene(QPointF(0, 0)) == scene_origin_) return;
  prepaint();
  update();
}

void TextElement::updatePolish() {
  prepaint();
  update();
}

void TextElement::prepaint() {
  // Dropping the frame makes paint draw nothing once the view is gone.
  if (view_ == nullptr) {
    shaped_ = {};
    frame_.reset();
    return;
  }
  TextField& field = view_->field();
  const bool placeholder = field.content().empty();
  const std::shared_ptr<const std::string> display = placeholder ? field.shared_placeholder() : field.display_text();

  // The line sits in the middle of the element's line height.
  const QFontMetricsF metrics(font_);
  const qreal line_height = std::round(height());
  // Rounding puts the line on a whole coordinate: a height of 20 with a font height of 17 gives
  // 1.5, so 2.
  const qreal line_y = std::round((line_height - metrics.height()) / 2);
  shaped_ = shape_text(*display, to_qstring(*display), font_, line_y);
  text_color_ = placeholder ? placeholder_color : color_;

  scene_origin_ = mapToScene(QPointF(0, 0));
  const RectF bounds{static_cast<float>(scene_origin_.x()), static_cast<float>(scene_origin_.y()),
                     static_cast<float>(width()), static_cast<float>(line_height)};
  TextFrameInput input;
  input.line = &shaped_.line;
  input.bounds = bounds;
  input.scroll_x = field.scroll_x();
  input.placeholder = placeholder;
  // The field's offsets refer to its content, but the shaped line is indexed by the displayed
  // text, so each one is converted first. A placeholder stands for empty content and passes no
  // selection, caret or marked range.
  if (!placeholder) {
    input.selection = field.display_range(field.selected_range());
    input.caret = field.display_offset(field.cursor_offset());
    if (const std::optional<ByteRange> marked = field.marked_range()) input.marked = field.display_range(*marked);
  }
  // The underline sits at least 1 below the baseline, whatever smaller distance the font gives.
  input.underline_top =
      static_cast<float>(std::round(line_y + metrics.ascent() + std::max<qreal>(1, metrics.underlinePos())));
  frame_ = text_frame(input);
  // The field gets the same line, bounds and scroll that paint will use, and gets them before
  // framed is emitted.
  field.record_paint(shaped_.line, bounds, frame_->scroll_x);

  // The input method's candidate window follows the caret as the line scrolls.
  if (focused_) QGuiApplication::inputMethod()->update(Qt::ImCursorRectangle | Qt::ImAnchorRectangle);
  Q_EMIT framed();
}

void TextElement::paint(QPainter* painter) {
  if (!frame_) return;
  // Frame rectangles are in scene coordinates while the painter works in the item's own: with the
  // origin at x 120, a rectangle at 130 is drawn at 10.
  const QPointF shift = -scene_origin_;
  const auto local = [&](const RectF& r) {
    return QRectF(r.x + shift.x(), r.y + shift.y(), r.width, r.height);
  };
  painter->save();
  painter->setClipRect(boundingRect());
  // Selection fills come before the text so that the glyphs stay on top.
  for (const RectF& fill : frame_->selection) painter->fillRect(local(fill), selection_color);
  painter->setPen(text_color_);
  const qreal origin = frame_->origin_x + shift.x();
  for (const ShapedText::Piece& piece : shaped_.pieces) {
    const qreal left = origin + piece.x;
    // Pieces wholly left or right of the element are skipped, so a long scrolled line costs only
    // what is in view.
    if (left > width() || left + piece.width < 0) continue;
    piece.layout->draw(painter, QPointF(left, 0));
  }
  if (frame_->underline) painter->fillRect(local(*frame_->underline), text_color_);
  painter->restore();
  // The caret is drawn outside the line's clip; the field's box clips it.
  if (focused_ && frame_->cursor) painter->fillRect(local(*frame_->cursor), caret_color);
}

}  // namespace olvane_launcher
