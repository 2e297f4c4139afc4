/*
 * Holds the text, selection and composition state of a one-line input field and turns keys,
 * pointer positions and input-method calls into edits of it. Offsets into the content are UTF-8
 * bytes, the input method speaks UTF-16, and a masked field is drawn as bullets, so positions are
 * converted at those borders. Edits meet in replace_bytes, which swaps in a whole new string, and
 * caret moves go through move_to and select_to; both paths end in a redraw request. Painting hands
 * its shaped line back through record_paint, and later pointer and bounds queries read that
 * layout, so they answer for the line last painted.
 */
#include "launcher/text_field/text_field.h"

#include "core/unicode/unicode.h"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <utility>

namespace olvane_launcher {

namespace {

// Three bytes long; the masked offset arithmetic multiplies and divides by this size, so it must
// stay exactly one character.
constexpr std::string_view bullet = "\xE2\x80\xA2";

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Length of the character whose first byte is `lead` in well-formed UTF-8.
std::size_t sequence_length(unsigned char lead) {
  // Valid for first bytes only: a continuation byte such as 0xA9 would be taken for a two-byte
  // lead, so callers must step from character start to character start.
  if (lead < 0x80) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

// UTF-8 -> UTF-16 offset over well-formed text: the UTF-16 length of the
// characters that begin before `offset`.
std::size_t utf8_to_utf16(std::string_view text, std::size_t offset) {
  std::size_t bytes = 0;
  std::size_t units = 0;
  while (bytes < text.size() && bytes < offset) {
    const std::size_t length = sequence_length(static_cast<unsigned char>(text[bytes]));
    bytes += length;
    // A four-byte character takes a surrogate pair, hence two units. An offset inside a character
    // counts that character whole: offset 1 in a four-byte character gives 2.
    units += length == 4 ? 2 : 1;
  }
  return units;
}

// UTF-16 -> UTF-8 offset over well-formed text: the byte length of the
// characters whose UTF-16 count before them is below `offset`.
std::size_t utf16_to_utf8(std::string_view text, std::size_t offset) {
  std::size_t bytes = 0;
  std::size_t units = 0;
  while (bytes < text.size() && units < offset) {
    const std::size_t length = sequence_length(static_cast<unsigned char>(text[bytes]));
    bytes += length;
    // An offset between the two halves of a surrogate pair lands after the character: offset 1 in
    // front of a four-byte character gives 4 bytes, never a split sequence.
    units += length == 4 ? 2 : 1;
  }
  return std::min(bytes, text.size());
}

// Byte offset where character number `index` of the text starts, or the
// text's length when it has no such character.
std::size_t character_start(std::string_view text, std::size_t index) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (is_continuation(static_cast<unsigned char>(text[i]))) continue;
    // Tested only on first bytes, so the result is a character boundary. With a two-byte character
    // followed by "a", index 1 skips the continuation byte and returns 2.
    if (seen == index) return i;
    ++seen;
  }
  return text.size();
}

Utf16Range ordered(Utf16Range range) {
  if (range.start > range.end) std::swap(range.start, range.end);
  return range;
}

ByteRange ordered(ByteRange range) {
  if (range.start > range.end) std::swap(range.start, range.end);
  return range;
}

}  // namespace

std::string masked_text(std::string_view text) {
  // One bullet per Unicode scalar, not per byte or grapheme cluster; display_offset and
  // content_offset_for_display count the same way and would drift from the drawn text otherwise.
  const std::size_t characters = launcher_core::unicode::count_scalars(text);
  std::string out;
  out.reserve(characters * bullet.size());
  for (std::size_t i = 0; i < characters; ++i) out.append(bullet);
  return out;
}

// ---------------------------------------------------------------- ShapedLine

std::size_t ShapedLine::closest_index_for_x(float x) const {
  // Left of the first glyph nothing is nearer. This also guarantees that the loop below has
  // recorded a real glyph before it returns previous_index.
  if (!glyphs.empty() && x <= glyphs.front().x) return glyphs.front().index;
  float previous_x = 0;
  std::size_t previous_index = 0;
  for (const Glyph& glyph : glyphs) {
    if (glyph.x >= x) {
      // The strict comparison gives a tie to the left glyph. With glyphs at 10 and 20, x = 14 and
      // x = 15 pick the one at 10, and x = 16 the one at 20. The glyphs must be in rising x order
      // for this to hold.
      if (std::fabs(glyph.x - x) < std::fabs(x - previous_x)) return glyph.index;
      return previous_index;
    }
    previous_x = glyph.x;
    previous_index = glyph.index;
  }
  if (!glyphs.empty() && glyphs.back().x >= width) return glyphs.back().index;
  if (len == 1) return x > width / 2 ? 1 : 0;
  return len;
}

float ShapedLine::x_for_index(std::size_t index) const {
  const Glyph* found = nullptr;
  for (const Glyph& glyph : glyphs) {
    // Takes the smallest glyph index not below the one asked for, whatever order the glyphs are
    // in. An index inside a ligature or cluster thus gets the position of the next glyph, and one
    // past the last glyph gets the line's width.
    if (glyph.index >= index && (found == nullptr || glyph.index < found->index)) found = &glyph;
  }
  return found != nullptr ? found->x : width;
}

std::optional<std::size_t> ShapedLine::index_at_or_before_x(float x) const {
  // Unlike closest_index_for_x, this finds the glyph under x rather than the nearest boundary, so
  // there is no answer at or beyond the right edge.
  if (x >= width) return std::nullopt;
  for (auto it = glyphs.rbegin(); it != glyphs.rend(); ++it) {
    if (it->x <= x) return it->index;
  }
  return std::size_t{0};
}

// ------------------------------------------------------------ key actions

namespace text_field {

std::string_view action_name(const Action& action) {
  return std::visit([](const auto& a) { return std::decay_t<decltype(a)>::name; }, action);
}

std::vector<KeyBinding> key_bindings() {
  constexpr std::string_view modifier = "ctrl";
  auto fill = [&](std::string_view key_template) {
    std::string stroke(key_template);
    // Every template must contain "{}"; without it find returns npos and replace throws. "{}-a"
    // becomes "ctrl-a".
    stroke.replace(stroke.find("{}"), 2, modifier);
    return stroke;
  };
  return {
      {"backspace", Backspace{}},     {"delete", Delete{}},
      {"left", Left{}},               {"right", Right{}},
      {"shift-left", SelectLeft{}},   {"shift-right", SelectRight{}},
      {"home", Home{}},               {"end", End{}},
      {"enter", Enter{}},             {fill("{}-a"), SelectAll{}},
      {fill("{}-v"), Paste{}},        {fill("{}-c"), Copy{}},
      {fill("{}-x"), Cut{}},
  };
}

std::optional<Action> action_for_keystroke(std::string_view keystroke) {
  static const std::vector<KeyBinding> bindings = key_bindings();
  for (const KeyBinding& binding : bindings) {
    // The match is exact, so a binding has to spell its modifiers in the order keystroke_text
    // writes them, and an extra modifier matches nothing: "ctrl-shift-a" is not "ctrl-a".
    if (binding.keystroke == keystroke) return binding.action;
  }
  return std::nullopt;
}

std::string keystroke_text(std::string_view key, Modifiers modifiers) {
  std::string stroke;
  // This fixed order, ctrl, alt, shift, super, is part of the contract with key_bindings.
  if (modifiers.control) stroke += "ctrl-";
  if (modifiers.alt) stroke += "alt-";
  if (modifiers.shift) stroke += "shift-";
  if (modifiers.super) stroke += "super-";
  for (const char c : key) {
    // Only ASCII letters are lowered; the bytes of other characters pass through unchanged.
    stroke += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return stroke;
}

std::optional<Action> action_for_key(std::string_view key, Modifiers modifiers) {
  return action_for_keystroke(keystroke_text(key, modifiers));
}

}  // namespace text_field

// -------------------------------------------------------------- TextField

TextField::TextField(std::string_view placeholder, bool masked)
    : content_(std::make_shared<const std::string>()),
      placeholder_(std::make_shared<const std::string>(launcher_core::unicode::utf8_decode_lossy(placeholder))),
      masked_(masked) {}

void TextField::set_redraw_handler(std::function<void()> handler) { redraw_ = std::move(handler); }

std::size_t TextField::subscribe_submitted(SubmittedHandler handler) {
  // Ids count up and are not handed out again after an unsubscribe, so a stale id cannot remove a
  // later subscriber.
  const std::size_t id = next_subscription_++;
  submitted_.emplace_back(id, std::move(handler));
  return id;
}

void TextField::unsubscribe_submitted(std::size_t subscription) {
  std::erase_if(submitted_, [&](const auto& entry) { return entry.first == subscription; });
}

void TextField::request_redraw() {
  if (redraw_) redraw_();
}

std::size_t TextField::cursor_offset() const {
  // The selection is stored with start not above end; the flag tells which end is the caret, and
  // the other end is the anchor that stays put while selecting.
  return selection_reversed_ ? selected_range_.start : selected_range_.end;
}

std::size_t TextField::snap(std::size_t offset) const {
  const std::string& text = *content_;
  // Past-the-end offsets clamp to the length, which also keeps the loop below from reading beyond
  // the text. An offset inside a character moves back to its first byte.
  if (offset >= text.size()) return text.size();
  while (offset > 0 && is_continuation(static_cast<unsigned char>(text[offset]))) --offset;
  return offset;
}

// ------------------------------------------------------------ display

std::shared_ptr<const std::string> TextField::display_text() const {
  // Unmasked, the caller shares the content string itself. Edits replace that string rather than
  // change it, so a holder keeps a consistent old text.
  if (!masked_) return content_;
  return std::make_shared<const std::string>(masked_text(*content_));
}

std::size_t TextField::display_offset(std::size_t content_offset) const {
  if (!masked_) return snap(content_offset);
  const std::string_view text = *content_;
  // Counts the characters before the offset and scales to bullet bytes: in a two-byte character
  // followed by "a", content offset 2 is one character in, so display offset 3.
  return bullet.size() * launcher_core::unicode::count_scalars(text.substr(0, snap(content_offset)));
}

ByteRange TextField::display_range(ByteRange content_range) const {
  return {display_offset(content_range.start), display_offset(content_range.end)};
}

std::size_t TextField::content_offset_for_display(std::size_t display_index) const {
  if (!masked_) return snap(display_index);
  // The reverse of display_offset: display index 3 is character 1, which starts at content byte 2.
  // The division rounds an index inside a bullet down to that bullet's own character.
  return character_start(*content_, display_index / bullet.size());
}

void TextField::record_paint(ShapedLine line, RectF bounds, float scroll_x) {
  // Line, bounds and scroll belong to one paint and must be stored together, since pointer
  // positions are worked out from all three. No redraw is requested here, as that would make each
  // paint cause another.
  last_layout_ = std::move(line);
  last_bounds_ = bounds;
  scroll_x_ = scroll_x;
}

// ------------------------------------------------------------ selection

void TextField::move_to(std::size_t offset) {
  offset = snap(offset);
  // The direction flag can stay as it was: with both ends equal the caret is the same either way,
  // and select_to flips the flag when the next move needs it.
  selected_range_ = {offset, offset};
  request_redraw();
}

void TextField::select_to(std::size_t offset) {
  offset = snap(offset);
  if (selection_reversed_) {
    selected_range_.start = offset;
  } else {
    selected_range_.end = offset;
  }
  // The caret crossed the anchor, so the ends swap roles. From {2, 5} with the caret at 5,
  // selecting to 1 gives {2, 1}, which becomes {1, 2} with the flag set: anchor 2, caret 1.
  if (selected_range_.end < selected_range_.start) {
    selection_reversed_ = !selection_reversed_;
    std::swap(selected_range_.start, selected_range_.end);
  }
  request_redraw();
}

// Extended grapheme clusters, with ICU's rules (Indic conjuncts included).
std::size_t TextField::next_boundary(std::size_t offset) const {
  return snap(launcher_core::unicode::next_grapheme_boundary(*content_, offset));
}

std::size_t TextField::previous_boundary(std::size_t offset) const {
  return snap(launcher_core::unicode::previous_grapheme_boundary(*content_, offset));
}

// ------------------------------------------------------------ editing

ByteRange TextField::choose_replaced_range(std::optional<Utf16Range> range) const {
  // An explicit range wins, then the text being composed, then the selection. Taking the marked
  // range before the selection lets each composition update replace the previous one.
  if (range) return ordered(range_from_utf16(*range));
  if (marked_range_) return *marked_range_;
  return selected_range_;
}

// Builds the new content; returns where the inserted text ends.
std::size_t TextField::replace_bytes(ByteRange range, const std::string& text) {
  const std::string& old = *content_;
  range = ordered(range);
  // Clamped before the subtraction in reserve, which would wrap around for an end past the text.
  range.start = std::min(range.start, old.size());
  range.end = std::min(range.end, old.size());
  std::string next;
  next.reserve(old.size() - (range.end - range.start) + text.size());
  next.append(old, 0, range.start);
  next.append(text);
  next.append(old, range.end, std::string::npos);
  // This can free the string that `old` refers to, so `old` must not be read after it. Selection
  // and marked range still hold offsets into the former text; callers have to set them anew.
  content_ = std::make_shared<const std::string>(std::move(next));
  return range.start + text.size();
}

// Text that comes in is made well-formed first (U+FFFD for what is not), so
// that the field's offsets and character counts stay well defined whatever a
// caller hands in.
void TextField::replace_text_in_range(std::optional<Utf16Range> range, std::string_view text) {
  // Resolved before the edit, because UTF-16 offsets are converted against the content as it
  // stands now.
  const ByteRange replaced = choose_replaced_range(range);
  const std::size_t end = replace_bytes(replaced, launcher_core::unicode::utf8_decode_lossy(text));
  selected_range_ = {end, end};
  marked_range_.reset();
  request_redraw();
}

void TextField::replace_and_mark_text_in_range(std::optional<Utf16Range> range, std::string_view text,
                                               std::optional<Utf16Range> selected) {
  const ByteRange replaced = choose_replaced_range(range);
  const std::string inserted = launcher_core::unicode::utf8_decode_lossy(text);
  // Clamped the same way as in replace_bytes and taken while content_ is still the old text, so
  // that the marked range starts exactly where the insertion does.
  const std::size_t start = std::min(replaced.start, content_->size());
  const std::size_t end = replace_bytes(replaced, inserted);
  // Empty text ends the composition; an empty marked range would otherwise keep taking precedence
  // over the selection in choose_replaced_range.
  if (inserted.empty()) {
    marked_range_.reset();
  } else {
    marked_range_ = ByteRange{start, end};
  }
  if (selected) {
    const Utf16Range inside = ordered(*selected);
    // The requested selection is relative to the inserted text, not to the whole content. With
    // start 4 and a two-byte character plus "a" inserted, {1, 2} converts to bytes 2 and 3 and
    // becomes {6, 7}.
    selected_range_ = {start + utf16_to_utf8(inserted, inside.start),
                       start + utf16_to_utf8(inserted, inside.end)};
  } else {
    selected_range_ = {end, end};
  }
  request_redraw();
}

void TextField::unmark_text() { marked_range_.reset(); }

void TextField::clear() {
  content_ = std::make_shared<const std::string>();
  selected_range_ = {0, 0};
  selection_reversed_ = false;
  marked_range_.reset();
  request_redraw();
}

// ------------------------------------------------------------ key actions

void TextField::perform(const text_field::Action& action, Clipboard& clipboard) {
  namespace tf = text_field;
  std::visit(
      [&](const auto& a) {
        using A = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<A, tf::Backspace>) {
          // With nothing selected, the grapheme cluster before the caret is selected first, so one
          // removal path serves both cases and a base letter goes together with its combining
          // marks.
          if (selected_range_.empty()) select_to(previous_boundary(cursor_offset()));
          replace_text_in_range(std::nullopt, "");
        } else if constexpr (std::is_same_v<A, tf::Delete>) {
          if (selected_range_.empty()) select_to(next_boundary(cursor_offset()));
          replace_text_in_range(std::nullopt, "");
        } else if constexpr (std::is_same_v<A, tf::Left>) {
          // A selection collapses to its left edge without a further step; only a bare caret moves
          // by a cluster.
          move_to(selected_range_.empty() ? previous_boundary(cursor_offset()) : selected_range_.start);
        } else if constexpr (std::is_same_v<A, tf::Right>) {
          move_to(selected_range_.empty() ? next_boundary(cursor_offset()) : selected_range_.end);
        } else if constexpr (std::is_same_v<A, tf::SelectLeft>) {
          select_to(previous_boundary(cursor_offset()));
        } else if constexpr (std::is_same_v<A, tf::SelectRight>) {
          select_to(next_boundary(cursor_offset()));
        } else if constexpr (std::is_same_v<A, tf::SelectAll>) {
          // Puts the anchor at 0 first; select_to alone would extend from wherever the anchor was.
          move_to(0);
          select_to(content_->size());
        } else if constexpr (std::is_same_v<A, tf::Home>) {
          move_to(0);
        } else if constexpr (std::is_same_v<A, tf::End>) {
          move_to(content_->size());
        } else if constexpr (std::is_same_v<A, tf::Paste>) {
          std::optional<std::string> text = clipboard.read_text();
          // No text on the clipboard leaves the selection alone, whereas an empty text goes on and
          // replaces it with nothing.
          if (!text) return;
          // Line breaks are dropped, not turned into spaces, to keep the field on one line:
          // "a\r\nb" is pasted as "ab".
          std::erase_if(*text, [](char c) { return c == '\n' || c == '\r'; });
          replace_text_in_range(std::nullopt, *text);
        } else if constexpr (std::is_same_v<A, tf::Cut> || std::is_same_v<A, tf::Copy>) {
          // A masked field never puts its content on the clipboard, and Cut there deletes nothing
          // either. An empty selection leaves the clipboard as it was.
          if (masked_ || selected_range_.empty()) return;
          // The view points into the current content, so it is handed over before Cut replaces
          // that string.
          clipboard.write_text(std::string_view(*content_).substr(
              selected_range_.start, selected_range_.end - selected_range_.start));
          if constexpr (std::is_same_v<A, tf::Cut>) replace_text_in_range(std::nullopt, "");
        } else if constexpr (std::is_same_v<A, tf::Enter>) {
          // Copy the list: a subscriber may subscribe or unsubscribe meanwhile.
          const auto subscribers = submitted_;
          // Because the copy is walked, a subscriber removed by an earlier one in this round is
          // still called once more, and one added meanwhile waits for the next Enter. The content
          // is not cleared here.
          for (const auto& entry : subscribers) entry.second(TextFieldSubmitted{});
        }
      },
      action);
}

// ------------------------------------------------------------ pointer

bool TextField::mouse_down(PointerButton button, PointF position, bool shift) {
  if (button != PointerButton::Primary) return false;
  is_selecting_ = true;
  const std::size_t offset = index_for_mouse_position(position);
  // Shift keeps the anchor and moves only the caret end; a plain press drops the old selection and
  // sets the anchor for a drag.
  if (shift) {
    select_to(offset);
  } else {
    move_to(offset);
  }
  return true;
}

void TextField::mouse_move(PointF position, bool over_field) {
  // Leaving the field pauses a drag without ending it: is_selecting_ stays set until the primary
  // button is released, so selecting resumes when the pointer returns.
  if (!over_field || !is_selecting_) return;
  select_to(index_for_mouse_position(position));
}

void TextField::mouse_up(PointerButton button) {
  if (button == PointerButton::Primary) is_selecting_ = false;
}

std::size_t TextField::index_for_mouse_position(PointF position) const {
  // Before the first paint there is no layout to measure against, so a press lands at the start.
  if (content_->empty() || !last_bounds_ || !last_layout_) return 0;
  const RectF& bounds = *last_bounds_;
  // Above the field means the start of the text and below it the end, whatever x is.
  if (position.y < bounds.y) return 0;
  if (position.y > bounds.y + bounds.height) return content_->size();
  // The layout is measured from the unscrolled start of the line, so the scrolled-off part is
  // added back: with the field at 10 and a scroll of 30, a press at 50 is 70 into the line.
  const float x = position.x - bounds.x + scroll_x_;
  return content_offset_for_display(last_layout_->closest_index_for_x(x));
}

// ------------------------------------------------------------ input method

std::size_t TextField::offset_to_utf16(std::size_t byte_offset) const {
  return utf8_to_utf16(*content_, byte_offset);
}

std::size_t TextField::offset_from_utf16(std::size_t utf16_offset) const {
  return utf16_to_utf8(*content_, utf16_offset);
}

Utf16Range TextField::range_to_utf16(ByteRange range) const {
  return {offset_to_utf16(range.start), offset_to_utf16(range.end)};
}

ByteRange TextField::range_from_utf16(Utf16Range range) const {
  return {offset_from_utf16(range.start), offset_from_utf16(range.end)};
}

TextField::SelectedTextRange TextField::selected_text_range() const {
  return {range_to_utf16(selected_range_), selection_reversed_};
}

std::optional<Utf16Range> TextField::marked_text_range() const {
  if (!marked_range_) return std::nullopt;
  return range_to_utf16(*marked_range_);
}

std::string TextField::text_for_range(Utf16Range range, Utf16Range* actual) const {
  const ByteRange bytes = ordered(range_from_utf16(range));
  // Reports the range really covered after moving to character boundaries. For a four-byte
  // character followed by "a", {1, 3} starts inside the surrogate pair, so bytes {4, 5} are
  // returned and the actual range is {2, 3}.
  if (actual != nullptr) *actual = range_to_utf16(bytes);
  const std::string_view slice = std::string_view(*content_).substr(bytes.start, bytes.end - bytes.start);
  // The input method gets bullets in place of a masked field's characters, one for each character
  // in the slice.
  if (masked_) return masked_text(slice);
  return std::string(slice);
}

std::optional<RectF> TextField::bounds_for_range(Utf16Range range, RectF element_bounds) const {
  if (!last_layout_) return std::nullopt;
  // The layout is indexed by displayed text, so content offsets must pass through display_range
  // first; in a masked field they differ from the bullet offsets.
  const ByteRange shown = display_range(ordered(range_from_utf16(range)));
  // Scrolling moves the line to the left, the opposite sign to index_for_mouse_position, which
  // goes from the screen into the line.
  const float left = element_bounds.x - scroll_x_;
  const float start_x = left + last_layout_->x_for_index(shown.start);
  const float end_x = left + last_layout_->x_for_index(shown.end);
  return RectF{start_x, element_bounds.y, end_x - start_x, element_bounds.height};
}

std::optional<std::size_t> TextField::character_index_for_point(PointF position) const {
  if (!last_bounds_) return std::nullopt;
  const RectF& b = *last_bounds_;
  // Points on the border count as inside. Outside there is no answer, whereas
  // index_for_mouse_position clamps to the start or end of the text.
  if (position.x < b.x || position.x > b.x + b.width || position.y < b.y || position.y > b.y + b.height) {
    return std::nullopt;
  }
  if (!last_layout_) return std::nullopt;
  const std::optional<std::size_t> index = last_layout_->index_at_or_before_x(position.x - b.x + scroll_x_);
  if (!index) return std::nullopt;
  // Two conversions in this order: displayed byte to content byte, then content byte to the UTF-16
  // offset the input method expects.
  return offset_to_utf16(content_offset_for_display(*index));
}

}  // namespace olvane_launcher
