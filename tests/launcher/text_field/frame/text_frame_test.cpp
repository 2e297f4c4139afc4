// Where the text field's caret, selection fill, composition underline and
// scroll go, from a shaped line, without a display.
#include <gtest/gtest.h>

#include "launcher/text_field/text_frame.h"

namespace olvane_launcher {
namespace {

// "abcd" (or any four one-byte characters) with 10 px advances, every caret
// position listed as the Qt view lists them, the end included.
ShapedLine ascii_line(std::size_t characters, float advance = 10) {
  ShapedLine line;
  for (std::size_t i = 0; i <= characters; ++i) line.glyphs.push_back({advance * static_cast<float>(i), i});
  line.width = advance * static_cast<float>(characters);
  line.len = characters;
  return line;
}

// Three Hebrew letters (two bytes each) as Qt lays them out right to left:
// the first letter at the right, the line's end at its left, listed in visual
// order.
ShapedLine hebrew_line() { return ShapedLine{{{0, 6}, {6, 4}, {15, 2}, {25, 0}}, 25, 6}; }

const RectF box{100, 50, 200, 22};

TextFrameInput input(const ShapedLine& line, ByteRange selection, float scroll = 0) {
  TextFrameInput in;
  in.line = &line;
  in.bounds = box;
  in.scroll_x = scroll;
  in.selection = selection;
  in.caret = selection.end;
  in.underline_top = 18;
  return in;
}

TEST(TextFrame, CaretOnAShortLine) {
  const ShapedLine line = ascii_line(4);
  const TextFrame frame = text_frame(input(line, {2, 2}));
  EXPECT_EQ(frame.scroll_x, 0);
  EXPECT_EQ(frame.origin_x, 100);
  EXPECT_EQ(frame.cursor, (RectF{120, 50, 2, 22}));
  EXPECT_TRUE(frame.selection.empty());
  EXPECT_FALSE(frame.underline);
}

TEST(TextFrame, SelectionHidesTheCaret) {
  const ShapedLine line = ascii_line(4);
  TextFrameInput in = input(line, {1, 3});
  in.caret = 1;  // reversed: the active end is the start
  const TextFrame frame = text_frame(in);
  EXPECT_FALSE(frame.cursor);
  ASSERT_EQ(frame.selection.size(), 1u);
  EXPECT_EQ(frame.selection[0], (RectF{110, 50, 20, 22}));
}

TEST(TextFrame, PlaceholderPutsTheCaretAtTheLeftAndNeverScrolls) {
  const ShapedLine placeholder = ascii_line(30);  // wider than the box
  TextFrameInput in = input(placeholder, {0, 0}, 40);
  in.placeholder = true;
  in.marked = ByteRange{0, 3};  // a composition never underlines the placeholder
  const TextFrame frame = text_frame(in);
  EXPECT_EQ(frame.scroll_x, 0);
  EXPECT_EQ(frame.cursor, (RectF{100, 50, 2, 22}));
  EXPECT_FALSE(frame.underline);
}

// A long line: the caret's whole width stays inside the box while typing at
// the end; Home brings the line back; a shorter line never stays scrolled.
TEST(TextFrame, ScrollKeepsTheCaretInView) {
  const ShapedLine line = ascii_line(30);  // 300 px in a 200 px box
  struct Case {
    const char* what;
    float previous;
    std::size_t caret;
    float scroll;
  };
  for (const Case& c : {
           Case{"caret inside the visible part", 0, 10, 0},
           Case{"caret at the end", 0, 30, 300 - 198},
           Case{"one character past the edge", 0, 20, 200 - 198},
           Case{"stays scrolled while the caret is visible", 102, 25, 102},
           Case{"home", 102, 0, 0},
           Case{"caret left of the visible part", 102, 5, 50},
       }) {
    const TextFrame frame = text_frame(input(line, {c.caret, c.caret}, c.previous));
    EXPECT_FLOAT_EQ(frame.scroll_x, c.scroll) << c.what;
    ASSERT_TRUE(frame.cursor) << c.what;
    EXPECT_GE(frame.cursor->x, box.x) << c.what;
    EXPECT_LE(frame.cursor->x + frame.cursor->width, box.x + box.width) << c.what;
  }
  const ShapedLine shorter = ascii_line(12);
  EXPECT_EQ(text_frame(input(shorter, {12, 12}, 102)).scroll_x, 0) << "deleted down to less than the box";
  EXPECT_EQ(scroll_for_caret(0, 10, 10, 1), 10) << "a box narrower than the caret";
}

TEST(TextFrame, SelectionOfAScrolledLineRunsPastTheBox) {
  const ShapedLine line = ascii_line(30);
  const TextFrame frame = text_frame(input(line, {0, 30}, 102));
  ASSERT_EQ(frame.selection.size(), 1u);
  EXPECT_EQ(frame.selection[0], (RectF{100 - 102, 50, 300, 22})) << "the painter clips it";
}

TEST(TextFrame, CompositionUnderline) {
  const ShapedLine line = ascii_line(6);
  for (const ByteRange marked : {ByteRange{2, 4}, ByteRange{0, 2}, ByteRange{4, 6}}) {
    TextFrameInput in = input(line, {marked.end, marked.end});
    in.marked = marked;
    const TextFrame frame = text_frame(in);
    const float left = 100 + 10.0f * static_cast<float>(marked.start);
    EXPECT_EQ(frame.underline, (RectF{left, 68, 20, 1})) << marked.start;
    EXPECT_TRUE(frame.cursor);
  }
  TextFrameInput in = input(line, {3, 3});
  in.marked = ByteRange{3, 3};
  EXPECT_FALSE(text_frame(in).underline) << "an empty composition";
}

// Four bullets of three bytes: the caret after the second character stands at
// x(6) of the bullet line.
TEST(TextFrame, MaskedLineUsesDisplayOffsets) {
  ShapedLine bullets{{{0, 0}, {9, 3}, {18, 6}, {27, 9}, {36, 12}}, 36, 12};
  const TextFrame frame = text_frame(input(bullets, {6, 6}));
  EXPECT_EQ(frame.cursor, (RectF{118, 50, 2, 22}));
}

// A shaper that lists only glyph starts: an offset past every glyph stands at
// the line's width.
TEST(TextFrame, OffsetPastTheLastGlyphIsTheLineEnd) {
  const ShapedLine line{{{0, 0}, {10, 1}}, 20, 2};
  EXPECT_EQ(text_frame(input(line, {2, 2})).cursor, (RectF{120, 50, 2, 22}));
  const TextFrame all = text_frame(input(line, {0, 2}));
  ASSERT_EQ(all.selection.size(), 1u);
  EXPECT_EQ(all.selection[0], (RectF{100, 50, 20, 22}));
}

TEST(TextFrame, RightToLeftLine) {
  const ShapedLine line = hebrew_line();
  // The caret before the second letter stands at that letter's right edge.
  EXPECT_EQ(text_frame(input(line, {2, 2})).cursor, (RectF{115, 50, 2, 22}));
  EXPECT_EQ(text_frame(input(line, {6, 6})).cursor, (RectF{100, 50, 2, 22})) << "the end is on the left";
  EXPECT_EQ(text_frame(input(line, {0, 0})).cursor, (RectF{125, 50, 2, 22}));

  // The first letter is the rightmost one.
  const TextFrame first = text_frame(input(line, {0, 2}));
  ASSERT_EQ(first.selection.size(), 1u);
  EXPECT_EQ(first.selection[0], (RectF{115, 50, 10, 22}));
  const TextFrame last_two = text_frame(input(line, {2, 6}));
  ASSERT_EQ(last_two.selection.size(), 1u);
  EXPECT_EQ(last_two.selection[0], (RectF{100, 50, 15, 22}));

  TextFrameInput composing = input(line, {4, 4});
  composing.marked = ByteRange{2, 4};
  EXPECT_EQ(text_frame(composing).underline, (RectF{106, 68, 9, 1}));
}

// A click on a right-to-left letter puts the caret at the letter edge
// nearest the pointer; left of the line is the line's end, right of it its
// start.
TEST(TextFrame, RightToLeftHitTest) {
  const ShapedLine line = hebrew_line();
  struct Case {
    float x;
    std::size_t index;
  };
  for (const Case& c : {Case{-5, 6}, Case{2, 6}, Case{4, 4}, Case{12, 2}, Case{22, 0}, Case{40, 0}}) {
    EXPECT_EQ(line.closest_index_for_x(c.x), c.index) << c.x;
  }
  EXPECT_EQ(line.x_for_index(2), 15);
  EXPECT_EQ(line.x_for_index(6), 0);
}

}  // namespace
}  // namespace olvane_launcher
