#pragma once

// The launcher's one-line text input, without the UI toolkit: the text, the
// selection, the input-method composition, editing by grapheme cluster, the
// key actions, the pointer logic, masking for password fields and the
// UTF-16 conversions the platform's input method needs. A Qt view owns one
// TextField, feeds it keys, pointer events and input-method calls, records
// each paint in it, and draws what it reports.
//
// Offsets are UTF-8 byte offsets into the content and always lie on a
// character boundary; UTF-16 code units appear only in the input-method
// operations. Everything runs on the UI thread; no locks.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace olvane_launcher {

// Half-open range of UTF-8 byte offsets, start <= end once stored in a field.
struct ByteRange {
  std::size_t start = 0;
  std::size_t end = 0;
  bool empty() const { return start == end; }
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

// Half-open range of UTF-16 code units over the real content (never over
// bullets). The platform may hand one with start > end.
struct Utf16Range {
  std::size_t start = 0;
  std::size_t end = 0;
  friend bool operator==(const Utf16Range&, const Utf16Range&) = default;
};

struct PointF {
  float x = 0;
  float y = 0;
};

// Logical pixels, window coordinates.
struct RectF {
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;
  friend bool operator==(const RectF&, const RectF&) = default;
};

// One painted line as the view's text shaper laid it out: the x of each
// glyph (or of each caret position) with the byte index of the painted text
// where it starts, in visual order (left to right on screen, which for
// right-to-left text runs against the byte order); the line's width and its
// length in bytes. The indices are into the painted text: the bullets of a
// masked field, or the placeholder while the content is empty. The Qt view
// lists every caret position of the line, its end included.
struct ShapedLine {
  struct Glyph {
    float x = 0;
    std::size_t index = 0;
  };
  std::vector<Glyph> glyphs;
  float width = 0;
  std::size_t len = 0;

  // The byte index nearest to x: the glyph edge around x that is strictly
  // nearer wins, a tie goes to the earlier one; at or before the first glyph
  // that glyph's index; past the last glyph the line's length (a one-byte line
  // answers by its half width), or the last glyph's index when it stands at
  // the line's right end (the end of a right-to-left line is on its left).
  std::size_t closest_index_for_x(float x) const;
  // The x of the glyph with the smallest index >= index, else the line's
  // width. On a left-to-right line that is the first such glyph in order.
  float x_for_index(std::size_t index) const;
  // The index of the last glyph whose x is <= x, 0 when there is none; none
  // when x is at or beyond the line's width.
  std::optional<std::size_t> index_at_or_before_x(float x) const;
};

// The event a field emits when Enter reaches it.
struct TextFieldSubmitted {};

// The field's access to the system clipboard, plain text only.
class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // The clipboard's text, or none when it holds no text.
  virtual std::optional<std::string> read_text() = 0;
  // Puts one plain-text entry without metadata on the clipboard.
  virtual void write_text(std::string_view text) = 0;
};

// One bullet (U+2022, 3 bytes) per Unicode scalar value of the text.
std::string masked_text(std::string_view text);

// The key actions of a focused field, their bindings in the key
// context "TextField" and the lookup from a key stroke to an action.
namespace text_field {

#define OLVANE_TEXT_FIELD_ACTION(type)                                   \
  struct type {                                                          \
    static constexpr std::string_view name = "text_field::" #type;       \
    friend bool operator==(const type&, const type&) = default;          \
  };
OLVANE_TEXT_FIELD_ACTION(Backspace)
OLVANE_TEXT_FIELD_ACTION(Delete)
OLVANE_TEXT_FIELD_ACTION(Left)
OLVANE_TEXT_FIELD_ACTION(Right)
OLVANE_TEXT_FIELD_ACTION(SelectLeft)
OLVANE_TEXT_FIELD_ACTION(SelectRight)
OLVANE_TEXT_FIELD_ACTION(SelectAll)
OLVANE_TEXT_FIELD_ACTION(Home)
OLVANE_TEXT_FIELD_ACTION(End)
OLVANE_TEXT_FIELD_ACTION(Paste)
OLVANE_TEXT_FIELD_ACTION(Cut)
OLVANE_TEXT_FIELD_ACTION(Copy)
OLVANE_TEXT_FIELD_ACTION(Enter)
#undef OLVANE_TEXT_FIELD_ACTION

using Action = std::variant<Backspace, Delete, Left, Right, SelectLeft, SelectRight, SelectAll, Home,
                            End, Paste, Cut, Copy, Enter>;

// "text_field::Backspace" and so on.
std::string_view action_name(const Action& action);

inline constexpr std::string_view key_context = "TextField";

struct KeyBinding {
  std::string keystroke;  // the toolkit's notation: "shift-left", "ctrl-a"
  Action action;
};

// The bindings in registration order; the control strokes are formed
// from the modifier word "ctrl" and the templates "{}-a", "{}-v", "{}-c", "{}-x".
std::vector<KeyBinding> key_bindings();

// The action bound to a keystroke text, or none (the stroke then goes on to
// the enclosing views: tab, shift-tab, up, down, ctrl-left, ...).
std::optional<Action> action_for_keystroke(std::string_view keystroke);

struct Modifiers {
  bool control = false;
  bool alt = false;
  bool shift = false;
  bool super = false;  // the Windows / command key
};

// The keystroke text of a key name ("left", "a", "enter", "backspace") with
// modifiers, in the order ctrl, alt, shift, super: {control, shift} + "a" gives
// "ctrl-shift-a". The key name is lower-cased.
std::string keystroke_text(std::string_view key, Modifiers modifiers);

// action_for_keystroke(keystroke_text(key, modifiers)).
std::optional<Action> action_for_key(std::string_view key, Modifiers modifiers);

}  // namespace text_field

enum class PointerButton { Primary, Secondary, Middle, Back, Forward };

class TextField {
 public:
  // A new empty field: selection 0..0, not reversed, no composition, nothing
  // painted yet, scroll 0. `masked` and the placeholder never change.
  TextField(std::string_view placeholder, bool masked);

  TextField(const TextField&) = delete;
  TextField& operator=(const TextField&) = delete;

  // The view's hook for "the field changed, draw it again".
  void set_redraw_handler(std::function<void()> handler);

  // Subscribers to TextFieldSubmitted, called synchronously by Enter, in
  // subscription order. A Qt view forwards them through a queued signal, so
  // that they run after the key handler returned.
  using SubmittedHandler = std::function<void(const TextFieldSubmitted&)>;
  std::size_t subscribe_submitted(SubmittedHandler handler);
  void unsubscribe_submitted(std::size_t subscription);

  // ---- state ----
  const std::string& content() const { return *content_; }
  // The same string, shared (every edit replaces it whole).
  std::shared_ptr<const std::string> shared_content() const { return content_; }
  const std::string& placeholder() const { return *placeholder_; }
  std::shared_ptr<const std::string> shared_placeholder() const { return placeholder_; }
  bool masked() const { return masked_; }
  ByteRange selected_range() const { return selected_range_; }
  bool selection_reversed() const { return selection_reversed_; }
  std::optional<ByteRange> marked_range() const { return marked_range_; }
  bool is_selecting() const { return is_selecting_; }
  // The active end of the selection: its start when reversed, else its end.
  std::size_t cursor_offset() const;

  // ---- what to draw ----
  // Bullets for a masked field, else the content itself (shared, not copied).
  // Empty while the content is empty: the view then shows the placeholder.
  std::shared_ptr<const std::string> display_text() const;
  // Content byte offset -> byte offset in display_text().
  std::size_t display_offset(std::size_t content_offset) const;
  ByteRange display_range(ByteRange content_range) const;
  // Byte index in the painted text (from the layout) -> content offset on a
  // character boundary: in a masked field the start of character index / 3;
  // otherwise the index clamped to the content and moved down to the start of
  // the character it falls in (a layout can be older than the content).
  std::size_t content_offset_for_display(std::size_t display_index) const;

  // ---- the last paint, recorded by the view; changes nothing else ----
  void record_paint(ShapedLine line, RectF bounds, float scroll_x);
  const std::optional<ShapedLine>& last_layout() const { return last_layout_; }
  std::optional<RectF> last_bounds() const { return last_bounds_; }
  float scroll_x() const { return scroll_x_; }

  // ---- selection (offsets are clamped to the content and moved to a
  //      character boundary) ----
  // The selection becomes offset..offset; selection_reversed is kept. Redraws.
  void move_to(std::size_t offset);
  // Moves the active end to offset, flipping the direction when it passes the
  // other end. Redraws.
  void select_to(std::size_t offset);
  // Grapheme-cluster starts around an offset: the next one after it (the
  // content's length when none), the previous one before it (0 when none).
  std::size_t next_boundary(std::size_t offset) const;
  std::size_t previous_boundary(std::size_t offset) const;

  // ---- editing ----
  // Replaces the given range (UTF-16, put in order), else the composition,
  // else the selection with the text; the cursor lands after the inserted
  // text, the composition ends, the direction is kept. Redraws.
  void replace_text_in_range(std::optional<Utf16Range> range, std::string_view text);
  // As replace_text_in_range, but the inserted text becomes the composition
  // (none when the text is empty), and the selection is `selected` (UTF-16,
  // relative to the inserted text, clamped to it) or else the end of the
  // inserted text. Redraws.
  void replace_and_mark_text_in_range(std::optional<Utf16Range> range, std::string_view text,
                                      std::optional<Utf16Range> selected);
  // Ends the composition, keeping its text. No redraw.
  void unmark_text();
  // Empties the field (the sign-in card does this with its secret fields):
  // no text, selection 0..0 not reversed, no composition. Redraws.
  void clear();

  // ---- key actions and pointer ----
  void perform(const text_field::Action& action, Clipboard& clipboard);
  // A button pressed while the pointer is over the field (a double click is a
  // press too). Primary: starts drag-selecting, places the cursor at the point
  // or, with shift, extends the selection to it, and returns true: the view
  // then gives the field keyboard focus. Any other button: false, no change.
  bool mouse_down(PointerButton button, PointF position, bool shift);
  // The pointer moved; while drag-selecting over the field the active end
  // follows it. Moves outside the field are ignored.
  void mouse_move(PointF position, bool over_field);
  // A button released anywhere in the window: the primary one ends the drag.
  // No redraw.
  void mouse_up(PointerButton button);
  // The content offset under a point, from the last paint: 0 with no content
  // or nothing painted, or above the line; the content's length below it.
  std::size_t index_for_mouse_position(PointF position) const;

  // ---- input method (UTF-16 over the real content) ----
  Utf16Range range_to_utf16(ByteRange range) const;
  // Each end on its own, snapped to the end of the character it falls in and
  // to the content's length; the ends are not reordered.
  ByteRange range_from_utf16(Utf16Range range) const;
  std::size_t offset_to_utf16(std::size_t byte_offset) const;
  std::size_t offset_from_utf16(std::size_t utf16_offset) const;

  struct SelectedTextRange {
    Utf16Range range;
    bool reversed = false;
  };
  SelectedTextRange selected_text_range() const;
  std::optional<Utf16Range> marked_text_range() const;
  // The text of a range (put in order and snapped), bullets in a masked
  // field; `actual` receives the range really used.
  std::string text_for_range(Utf16Range range, Utf16Range* actual = nullptr) const;
  // Where a range lies on screen from the last paint, given the element
  // bounds the view registered; none before the first paint.
  std::optional<RectF> bounds_for_range(Utf16Range range, RectF element_bounds) const;
  // The UTF-16 offset under a point, from the last paint; none outside the
  // painted line (edges count as inside), right of its end, or before the
  // first paint.
  std::optional<std::size_t> character_index_for_point(PointF position) const;

 private:
  void request_redraw();
  std::size_t snap(std::size_t offset) const;
  ByteRange choose_replaced_range(std::optional<Utf16Range> range) const;
  std::size_t replace_bytes(ByteRange range, const std::string& text);

  std::shared_ptr<const std::string> content_;
  std::shared_ptr<const std::string> placeholder_;
  std::optional<ByteRange> marked_range_;
  std::optional<ShapedLine> last_layout_;
  ByteRange selected_range_;
  std::optional<RectF> last_bounds_;
  float scroll_x_ = 0;
  bool masked_ = false;
  bool selection_reversed_ = false;
  bool is_selecting_ = false;

  std::function<void()> redraw_;
  std::vector<std::pair<std::size_t, SubmittedHandler>> submitted_;
  std::size_t next_subscription_ = 1;
};

}  // namespace olvane_launcher
