#pragma once

// Where the text field's line, caret, selection fill and composition
// underline go in one frame, from the line the view shaped in that frame,
// without the UI toolkit. The Qt text element shapes the display text, fills
// a ShapedLine, calls text_frame and paints what it answers; everything it
// draws is decided here.
//
// All offsets are display offsets: byte offsets into the painted text (the
// bullets of a masked field; TextField::display_offset turns content offsets
// into them). All rectangles are in window coordinates, logical pixels.

#include <cstddef>
#include <optional>
#include <vector>

#include "launcher/text_field/text_field.h"

namespace olvane_launcher {

// The caret is this wide; the scroll keeps this much room at the right edge
// so that a caret after the last character stays whole.
inline constexpr float caret_width = 2;

struct TextFrameInput {
  const ShapedLine* line = nullptr;  // the display line shaped this frame
  RectF bounds;                      // the element's box
  float scroll_x = 0;                // the field's scroll from the last frame
  // The line shows the placeholder (the content is empty): the caret stands
  // at the left edge, the line counts as 0 wide, and nothing is underlined.
  bool placeholder = false;
  ByteRange selection;                 // start <= end
  std::size_t caret = 0;               // the selection's active end
  std::optional<ByteRange> marked;     // the composition
  float underline_top = 0;             // from bounds.y to the underline's top
};

struct TextFrame {
  float scroll_x = 0;  // to store back into the field
  float origin_x = 0;  // where the line's x = 0 lands on screen
  // The caret (present while the selection is empty; painted only while the
  // field is focused).
  std::optional<RectF> cursor;
  // The selection fill, left to right: one rectangle, or one per visual run
  // when right-to-left text makes the selected bytes fall apart on screen.
  // Not clipped: the painter clips them to the element.
  std::vector<RectF> selection;
  // The composition's underline, 1 px high, across the composed text.
  std::optional<RectF> underline;
};

// The scroll that keeps the caret in view, from the previous one: the caret
// may not pass the right edge less the caret's width nor the left edge, and
// the line is not scrolled further than its end needs.
float scroll_for_caret(float scroll_x, float caret_x, float line_width, float box_width);

// The on-screen x spans [left, right] that the display bytes of `range` cover
// on the line, merged and left to right; empty for an empty range.
std::vector<std::pair<float, float>> visual_spans(const ShapedLine& line, ByteRange range);

TextFrame text_frame(const TextFrameInput& input);

}  // namespace olvane_launcher
