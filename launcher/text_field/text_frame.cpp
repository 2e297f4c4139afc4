/*
 * Turns a shaped line, a selection and the last scroll into the rectangles of one frame.
 * text_frame settles the scroll from the caret first, because every x it hands out is shifted by
 * it, and then asks visual_spans which parts of the line the selection and the marked text cover.
 * visual_spans works from caret stops in byte order, so text of mixed direction yields several
 * spans. Nothing is kept between calls.
 */
#include "launcher/text_field/text_frame.h"

#include <algorithm>
#include <utility>

namespace olvane_launcher {

namespace {

// The line's caret positions in byte order, its end included.
std::vector<ShapedLine::Glyph> stops_in_byte_order(const ShapedLine& line) {
  std::vector<ShapedLine::Glyph> stops = line.glyphs;
  // The sort is stable and the erase keeps the first of equals, so of several glyphs at one byte
  // index the one earliest in the line gives the stop.
  std::stable_sort(stops.begin(), stops.end(), [](const auto& a, const auto& b) { return a.index < b.index; });
  stops.erase(std::unique(stops.begin(), stops.end(), [](const auto& a, const auto& b) { return a.index == b.index; }),
              stops.end());
  // The end stop closes the last character's pair. A line without glyphs gets this stop alone,
  // which makes no pair.
  if (stops.empty() || stops.back().index < line.len) stops.push_back({line.width, line.len});
  return stops;
}

}  // namespace

float scroll_for_caret(float scroll_x, float caret_x, float line_width, float box_width) {
  const float visible = std::max(box_width - caret_width, 0.0f);
  float s = scroll_x;
  if (caret_x - s > visible) s = caret_x - visible;
  if (s > caret_x) s = caret_x;
  // Pulls the scroll back after the line shrinks. With a box 100 wide, visible is 98: a caret at
  // 150 on a line of 150 scrolls to 52, and once line and caret are at 120 the limit is 22.
  s = std::min(s, std::max(line_width - visible, 0.0f));
  return std::max(s, 0.0f);
}

std::vector<std::pair<float, float>> visual_spans(const ShapedLine& line, ByteRange range) {
  if (range.start >= range.end) return {};
  const std::vector<ShapedLine::Glyph> stops = stops_in_byte_order(line);
  const bool left_to_right =
      std::is_sorted(stops.begin(), stops.end(), [](const auto& a, const auto& b) { return a.x < b.x; });
  if (left_to_right) return {{line.x_for_index(range.start), line.x_for_index(range.end)}};

  // Each character between two caret positions covers the x between them,
  // whichever way its run goes.
  std::vector<std::pair<float, float>> spans;
  for (std::size_t i = 0; i + 1 < stops.size(); ++i) {
    // A character partly inside the range counts whole: with stops at 0, 3 and 6, the range 2 to 5
    // takes both pairs.
    if (stops[i].index >= range.end || stops[i + 1].index <= range.start) continue;
    spans.emplace_back(std::min(stops[i].x, stops[i + 1].x), std::max(stops[i].x, stops[i + 1].x));
  }
  std::sort(spans.begin(), spans.end());
  std::vector<std::pair<float, float>> merged;
  for (const auto& span : spans) {
    // Half a pixel of slack: [0, 10] and [10.4, 20] become [0, 20], while [11, 20] stays apart.
    if (!merged.empty() && span.first <= merged.back().second + 0.5f) {
      merged.back().second = std::max(merged.back().second, span.second);
    } else {
      merged.push_back(span);
    }
  }
  return merged;
}

TextFrame text_frame(const TextFrameInput& input) {
  static const ShapedLine empty_line;
  const ShapedLine& line = input.line != nullptr ? *input.line : empty_line;
  const RectF& b = input.bounds;

  const float caret_x = input.placeholder ? 0 : line.x_for_index(input.caret);
  const float line_width = input.placeholder ? 0 : line.width;

  TextFrame frame;
  frame.scroll_x = scroll_for_caret(input.scroll_x, caret_x, line_width, b.width);
  frame.origin_x = b.x - frame.scroll_x;

  if (input.selection.start >= input.selection.end) {
    frame.cursor = RectF{frame.origin_x + caret_x, b.y, caret_width, b.height};
  } else if (!input.placeholder) {
    for (const auto& [left, right] : visual_spans(line, input.selection)) {
      frame.selection.push_back(RectF{frame.origin_x + left, b.y, right - left, b.height});
    }
  }

  if (!input.placeholder && input.marked && !input.marked->empty()) {
    const auto spans = visual_spans(line, *input.marked);
    if (!spans.empty()) {
      // The spans come sorted by left edge, so the first holds the leftmost x. The one underline
      // bridges gaps: [0, 10] and [30, 40] give a width of 40.
      const float left = spans.front().first;
      float right = left;
      for (const auto& span : spans) right = std::max(right, span.second);
      frame.underline = RectF{frame.origin_x + left, b.y + input.underline_top, right - left, 1};
    }
  }
  return frame;
}

}  // namespace olvane_launcher
