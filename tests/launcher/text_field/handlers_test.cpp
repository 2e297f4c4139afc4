// Key actions, key bindings, clipboard, Enter, the pointer and the geometry
// answers of the one-line text field.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher/text_field/text_field.h"
#include "tests/launcher/text_field/field_test_support.h"
#include "tests/support/case_names.h"

namespace olvane_launcher {
namespace {

using testing::FakeClipboard;
using testing::notation;
using testing::set_state;
namespace tf = text_field;

// before and after use the notation of field_test_support.h, which spells text, selection and
// active end in one string, so a single comparison covers all three.
struct ActionCase {
  const char* what;
  std::string before;
  std::vector<tf::Action> actions;
  std::string after;
  int redraws;  // -1: not checked
};

class Actions : public ::testing::TestWithParam<ActionCase> {};

TEST_P(Actions, ChangeTextAndSelection) {
  const ActionCase& c = GetParam();
  TextField field("", false);
  FakeClipboard clipboard;
  set_state(field, c.before);
  int redraws = 0;
  // Installed after set_state, whose own edits would otherwise be counted.
  field.set_redraw_handler([&] { ++redraws; });
  for (const tf::Action& action : c.actions) field.perform(action, clipboard);
  EXPECT_EQ(notation(field), c.after) << c.what;
  if (c.redraws >= 0) {
    EXPECT_EQ(redraws, c.redraws) << c.what;
  }
}

// The redraw counts are exact: Backspace from a cursor at 0 counts 2, with a selection to remove
// 1. The shift-arrow rows follow an anchor at 3 in "abcd": two steps left give 1..3 reversed, one
// step right 2..3, and two more pass through the empty range at 3 to 3..4 forwards. The flag is
// two code points of four bytes each, and one step has to cover all eight bytes, as stopping
// between them would split the character.
INSTANTIATE_TEST_SUITE_P(
    TextField, Actions,
    ::testing::Values(
        ActionCase{"Backspace at 0 keeps the text and redraws", "|abc", {tf::Backspace{}}, "|abc", 2},
        ActionCase{"Delete at the end keeps the text", "abc|", {tf::Delete{}}, "abc|", -1},
        ActionCase{"Backspace removes the selection only", "a[bc>d", {tf::Backspace{}}, "a|d", 1},
        ActionCase{"Delete removes a reversed selection", "a<bc]d", {tf::Delete{}}, "a|d", -1},
        ActionCase{"Left collapses a selection to its start", "a[bc>", {tf::Left{}}, "a|bc", 1},
        ActionCase{"Right collapses a selection to its end", "a<bc]", {tf::Right{}}, "abc|", 1},
        ActionCase{"Left from a cursor", "ab|c", {tf::Left{}}, "a|bc", -1},
        ActionCase{"Right from a cursor", "ab|c", {tf::Right{}}, "abc|", -1},
        ActionCase{"Left at 0 stays", "|ab", {tf::Left{}}, "|ab", -1},
        ActionCase{"shift-left twice selects backwards", "abc|d", {tf::SelectLeft{}, tf::SelectLeft{}}, "a<bc]d",
                   2},
        ActionCase{"then shift-right shrinks from the start",
                   "a<bc]d",
                   {tf::SelectRight{}},
                   "ab<c]d",
                   -1},
        ActionCase{"and two more cross the anchor forwards",
                   "ab<c]d",
                   {tf::SelectRight{}, tf::SelectRight{}},
                   "abc[d>",
                   -1},
        ActionCase{"shift-right at the end selects nothing more", "ab[c>", {tf::SelectRight{}}, "ab[c>", -1},
        ActionCase{"select all, active end at the end", "a<b]c", {tf::SelectAll{}}, "[abc>", 2},
        ActionCase{"select all on empty content", "|", {tf::SelectAll{}}, "|", -1},
        ActionCase{"Home from a selection", "a[bc>", {tf::Home{}}, "|abc", 1},
        ActionCase{"End from a selection", "a<b]c", {tf::End{}}, "abc|", 1},
        ActionCase{"shift-left over a flag selects it whole",
                   "a\U0001F1EF\U0001F1F5|",
                   {tf::SelectLeft{}},
                   "a<\U0001F1EF\U0001F1F5]",
                   -1},
        ActionCase{"Enter changes nothing and does not redraw", "a[b>", {tf::Enter{}}, "a[b>", 0},
        ActionCase{"Copy changes nothing and does not redraw", "a[b>", {tf::Copy{}}, "a[b>", 0}),
    test_support::CaseName());

// ----------------------------------------------------------------- clipboard

struct PasteCase {
  const char* what;
  std::string before;
  // nullopt means that the clipboard holds no text, which leaves the selection alone; text made
  // only of line breaks is a different case and deletes it.
  std::optional<std::string> clipboard;
  std::string after;
};

class Paste : public ::testing::TestWithParam<PasteCase> {};

TEST_P(Paste, InsertsOneLine) {
  const PasteCase& c = GetParam();
  // Masking changes what is painted, not what is stored, so both kinds of field must end with the
  // same content.
  for (const bool masked : {false, true}) {
    TextField field("", masked);
    set_state(field, c.before);
    FakeClipboard clipboard;
    clipboard.text = c.clipboard;
    field.perform(tf::Paste{}, clipboard);
    EXPECT_EQ(notation(field), c.after) << c.what << (masked ? " (masked)" : "");
    EXPECT_EQ(clipboard.text, c.clipboard) << "paste only reads";
  }
}

// "one\r\ntwo\n" loses its three break characters and puts the cursor at 6. "\r\n\n\r" shrinks to
// an empty string, which still replaces bytes 1..3 of "abcd" and leaves "ad" with the cursor at 1.
INSTANTIATE_TEST_SUITE_P(
    TextField, Paste,
    ::testing::Values(PasteCase{"line breaks are dropped", "|", "one\r\ntwo\n", "onetwo|"},
                      PasteCase{"replaces the selection", "a[bc>d", "XY", "aXY|d"},
                      PasteCase{"only line breaks delete the selection", "a[bc>d", "\r\n\n\r", "a|d"},
                      PasteCase{"no text on the clipboard does nothing", "a[bc>d", std::nullopt, "a[bc>d"}),
    test_support::CaseName());

TEST(TextField, CopyAndCutPutTheSelectionOnTheClipboard) {
  TextField field("", false);
  FakeClipboard clipboard;
  set_state(field, "a<b\u00E9]c");
  field.perform(tf::Copy{}, clipboard);
  EXPECT_EQ(clipboard.text, "b\u00E9");
  EXPECT_EQ(notation(field), "a<b\u00E9]c");

  // Emptied so that the next check sees what Cut wrote and not what Copy left.
  clipboard.text.reset();
  field.perform(tf::Cut{}, clipboard);
  EXPECT_EQ(clipboard.text, "b\u00E9");
  EXPECT_EQ(notation(field), "a|c");

  // Nothing selected: the clipboard is left as it was.
  clipboard.text = "kept";
  field.perform(tf::Copy{}, clipboard);
  field.perform(tf::Cut{}, clipboard);
  EXPECT_EQ(clipboard.text, "kept");
  // One write each from the first Copy and the first Cut. Setting text directly is not counted, so
  // the number shows that the two later actions never called write_text, not even with the same
  // text.
  EXPECT_EQ(clipboard.writes, 2);
  EXPECT_EQ(notation(field), "a|c");
}

// An edit without a range prefers the composed text over the selection.
TEST(TextField, EditingKeysReplaceTheComposedText) {
  struct Case {
    tf::Action action;
    std::string after;
    std::optional<std::string> clipboard_after;
  };
  // Cut uses both ranges: it copies the selected "b" but deletes the composed "ka", so "b" stays
  // in the content.
  for (const Case& c : {Case{tf::Backspace{}, "abcd|", std::nullopt}, Case{tf::Delete{}, "abcd|", std::nullopt},
                        Case{tf::Paste{}, "abcdP|", "P"}, Case{tf::Cut{}, "abcd|", "b"}}) {
    TextField field("", false);
    set_state(field, "abcd|");
    // With no range, "ka" goes in at the cursor: the content is "abcdka" with 4..6 marked.
    field.replace_and_mark_text_in_range(std::nullopt, "ka", std::nullopt);
    // Moving the selection must leave the mark in place, or the actions below would work on "b"
    // instead: Backspace would give "acdka".
    field.move_to(1);
    field.select_to(2);  // "b" selected while "ka" is composed
    FakeClipboard clipboard;
    if (std::holds_alternative<tf::Paste>(c.action)) clipboard.text = "P";
    field.perform(c.action, clipboard);
    EXPECT_EQ(notation(field), c.after) << tf::action_name(c.action);
    EXPECT_FALSE(field.marked_range()) << tf::action_name(c.action);
    EXPECT_EQ(clipboard.text, c.clipboard_after) << tf::action_name(c.action);
  }
}

// ----------------------------------------------------------------- Enter

TEST(TextField, EnterEmitsSubmittedToEverySubscriber) {
  TextField field("", false);
  FakeClipboard clipboard;
  std::vector<int> calls;
  const auto first = field.subscribe_submitted([&](const TextFieldSubmitted&) { calls.push_back(1); });
  field.subscribe_submitted([&](const TextFieldSubmitted&) { calls.push_back(2); });
  field.perform(tf::Enter{}, clipboard);  // empty field
  EXPECT_EQ(calls, (std::vector<int>{1, 2}));

  field.unsubscribe_submitted(first);
  field.perform(tf::Enter{}, clipboard);
  EXPECT_EQ(calls, (std::vector<int>{1, 2, 2}));
}

TEST(TextField, ASubscriberMayUnsubscribeWhileBeingCalled) {
  TextField field("", false);
  FakeClipboard clipboard;
  int calls = 0;
  std::size_t self = 0;
  // The callback captures self by reference because the handle exists only once
  // subscribe_submitted has returned; Enter comes later, when self is set.
  self = field.subscribe_submitted([&](const TextFieldSubmitted&) {
    ++calls;
    // Removes the entry that is being called, so the field must not depend on its subscriber list
    // staying unchanged during the round.
    field.unsubscribe_submitted(self);
  });
  field.perform(tf::Enter{}, clipboard);
  field.perform(tf::Enter{}, clipboard);
  EXPECT_EQ(calls, 1);
}

// ----------------------------------------------------------------- key bindings

TEST(TextFieldKeys, KeyWithModifiersToAction) {
  struct Case {
    const char* key;
    tf::Modifiers modifiers;
    std::optional<std::string_view> action;
  };
  const tf::Modifiers none;
  const tf::Modifiers shift{.shift = true};
  const tf::Modifiers ctrl{.control = true};
  // Key names match in either case ("Left", "X"), while the modifiers must match exactly: ctrl-a
  // selects all, but ctrl-shift-a, like super-c, stays unbound.
  for (const Case& c : {
           // Every key the field binds.
           Case{"backspace", none, "text_field::Backspace"},
           Case{"delete", none, "text_field::Delete"},
           Case{"left", none, "text_field::Left"},
           Case{"right", none, "text_field::Right"},
           Case{"Left", shift, "text_field::SelectLeft"},
           Case{"right", shift, "text_field::SelectRight"},
           Case{"home", none, "text_field::Home"},
           Case{"end", none, "text_field::End"},
           Case{"enter", none, "text_field::Enter"},
           Case{"a", ctrl, "text_field::SelectAll"},
           Case{"v", ctrl, "text_field::Paste"},
           Case{"c", ctrl, "text_field::Copy"},
           Case{"X", ctrl, "text_field::Cut"},
           // And keys it leaves to others.
           Case{"a", none, std::nullopt},  // typed text goes through the input method
           Case{"a", tf::Modifiers{.control = true, .shift = true}, std::nullopt},
           Case{"left", ctrl, std::nullopt},
           Case{"home", shift, std::nullopt},
           Case{"tab", none, std::nullopt},
           Case{"tab", shift, std::nullopt},
           Case{"up", none, std::nullopt},
           Case{"c", tf::Modifiers{.super = true}, std::nullopt},
       }) {
    const std::optional<tf::Action> action = tf::action_for_key(c.key, c.modifiers);
    const std::string stroke = tf::keystroke_text(c.key, c.modifiers);
    ASSERT_EQ(action.has_value(), c.action.has_value()) << stroke;
    if (action) {
      EXPECT_EQ(tf::action_name(*action), *c.action) << stroke;
    }
  }
  EXPECT_EQ(tf::keystroke_text("A", tf::Modifiers{.control = true, .alt = true, .shift = true, .super = true}),
            "ctrl-alt-shift-super-a");
  EXPECT_EQ(tf::key_context, "TextField");
}

TEST(TextFieldKeys, ActionsAreEqualByType) {
  EXPECT_EQ(tf::Action{tf::Left{}}, tf::Action{tf::Left{}});
  EXPECT_NE(tf::Action{tf::Left{}}, tf::Action{tf::SelectLeft{}});
  EXPECT_EQ(tf::SelectAll::name, "text_field::SelectAll");
}

// ----------------------------------------------------------------- pointer

// "abcd" painted with 10 px glyphs at x = 100 in window coordinates.
ShapedLine four_glyphs() { return ShapedLine{{{0, 0}, {10, 1}, {20, 2}, {30, 3}}, 40, 4}; }
// Spans x 100..300 and y 50..72. A pointer's place on the line is its x minus 100, plus the scroll
// given to record_paint.
const RectF line_bounds{100, 50, 200, 22};

TEST(TextField, IndexForMousePosition) {
  TextField field("", false);
  EXPECT_EQ(field.index_for_mouse_position({150, 60}), 0u) << "nothing painted";
  set_state(field, "abcd|");
  EXPECT_EQ(field.index_for_mouse_position({150, 60}), 0u) << "nothing painted";
  field.record_paint(four_glyphs(), line_bounds, 0);

  struct Case {
    PointF point;
    std::size_t index;
  };
  // x 115 is 15 on the line, halfway between the edges at 10 and 20, and gives 1; 116 gives 2. x
  // 135 is beyond the last listed glyph start at 30 and gives the length, 4. Off the line the
  // height decides: x 116 gives the start above it and the end below it, while the top and bottom
  // edges still count as inside.
  for (const Case& c : {
           Case{{112, 60}, 1},   // nearer the edge at 10
           Case{{115, 60}, 1},   // a tie goes to the earlier edge
           Case{{116, 60}, 2},
           Case{{90, 60}, 0},    // left of the line
           Case{{135, 60}, 4},   // past the last glyph
           Case{{400, 60}, 4},
           Case{{116, 49}, 0},   // above the line
           Case{{116, 73}, 4},   // below it
           Case{{116, 50}, 2},   // on the top edge
           Case{{116, 72}, 2},   // on the bottom edge
       }) {
    EXPECT_EQ(field.index_for_mouse_position(c.point), c.index) << c.point.x << "," << c.point.y;
  }

  field.record_paint(four_glyphs(), line_bounds, 20);  // scrolled 20 px left
  EXPECT_EQ(field.index_for_mouse_position({101, 60}), 2u);
}

TEST(TextField, IndexForMousePositionOnAOneByteLine) {
  TextField field("", false);
  set_state(field, "a|");
  // The only listed glyph starts at 0, so the middle of the 10 px width decides: 6 gives the end,
  // 4 the start.
  field.record_paint(ShapedLine{{{0, 0}}, 10, 1}, line_bounds, 0);
  EXPECT_EQ(field.index_for_mouse_position({106, 60}), 1u);
  EXPECT_EQ(field.index_for_mouse_position({104, 60}), 0u);
}

TEST(TextField, IndexForMousePositionInAMaskedField) {
  TextField field("", true);
  set_state(field, "a\u00F1\U0001F600|");  // painted as three 8 px bullets
  // Display offsets step by three bytes per bullet, content offsets by 1, 2 and 4. x 109 is 9 on
  // the line, nearest the edge at 8: display offset 3, which is the second character and content
  // offset 1. x 130 is past the 24 px width: display offset 9, content offset 7.
  field.record_paint(ShapedLine{{{0, 0}, {8, 3}, {16, 6}}, 24, 9}, line_bounds, 0);
  EXPECT_EQ(field.index_for_mouse_position({109, 60}), 1u);
  EXPECT_EQ(field.index_for_mouse_position({115, 60}), 3u);
  EXPECT_EQ(field.index_for_mouse_position({130, 60}), 7u);
}

// A click can meet a line painted before the latest edit (or the placeholder):
// the answer still lies on a character boundary inside the content.
TEST(TextField, HitTestingAStaleLayoutStaysInsideTheContent) {
  TextField field("", false);
  field.record_paint(four_glyphs(), line_bounds, 0);  // the placeholder "abcd"
  // x 125 lies on the old line's third glyph, yet the content has no bytes, so the answer is
  // pulled back to 0.
  EXPECT_EQ(field.index_for_mouse_position({125, 60}), 0u) << "empty content";
  field.replace_text_in_range(std::nullopt, "\u00E9");  // 2 bytes
  EXPECT_EQ(field.index_for_mouse_position({110, 60}), 0u) << "index 1 lies inside the é";
  EXPECT_EQ(field.index_for_mouse_position({135, 60}), 2u) << "index 4 lies past the end";
  // The click goes through the same correction: a cursor at 1 would sit inside the two-byte é, and
  // the next edit there would break the UTF-8.
  EXPECT_TRUE(field.mouse_down(PointerButton::Primary, {110, 60}, false));
  EXPECT_EQ(field.selected_range(), (ByteRange{0, 0}));
}

TEST(TextField, ClickDragAndRelease) {
  TextField field("", false);
  set_state(field, "abcd|");
  field.record_paint(four_glyphs(), line_bounds, 0);
  int redraws = 0;
  field.set_redraw_handler([&] { ++redraws; });

  // Sets the anchor at 1, which each accepted move below keeps: 130 gives 1..3, 100 gives 0..1
  // reversed, 120 gives 1..2.
  EXPECT_TRUE(field.mouse_down(PointerButton::Primary, {110, 60}, false));
  EXPECT_TRUE(field.is_selecting());
  EXPECT_EQ(notation(field), "a|bcd");
  field.mouse_move({130, 60}, true);
  EXPECT_EQ(notation(field), "a[bc>d");
  field.mouse_move({100, 60}, true);  // left of the anchor: reversed, anchor kept
  EXPECT_EQ(notation(field), "<a]bcd");
  // The false flag skips this move without ending the drag, so the next one over the field goes on
  // from the same anchor.
  field.mouse_move({130, 60}, false);  // outside the field: ignored
  EXPECT_EQ(notation(field), "<a]bcd");
  field.mouse_move({120, 60}, true);  // back over the field
  EXPECT_EQ(notation(field), "a[b>cd");
  const int before_release = redraws;
  field.mouse_up(PointerButton::Primary);  // anywhere in the window
  EXPECT_FALSE(field.is_selecting());
  EXPECT_EQ(redraws, before_release);
  field.mouse_move({130, 60}, true);  // no button down any more
  EXPECT_EQ(notation(field), "a[b>cd");
}

TEST(TextField, ShiftClickExtendsFromTheAnchor) {
  TextField field("", false);
  set_state(field, "ab[c>d");
  field.record_paint(four_glyphs(), line_bounds, 0);
  // The anchor is the start of the old selection, 2, and the active end moves from 3 to 0, which
  // gives 0..2 reversed.
  EXPECT_TRUE(field.mouse_down(PointerButton::Primary, {100, 60}, true));
  EXPECT_EQ(notation(field), "<ab]cd");
  FakeClipboard clipboard;
  field.perform(tf::SelectRight{}, clipboard);  // moves the start, the active end
  EXPECT_EQ(notation(field), "a<b]cd");
}

TEST(TextField, OnlyThePrimaryButtonActs) {
  TextField field("", false);
  set_state(field, "a[bc>d");
  field.record_paint(four_glyphs(), line_bounds, 0);
  for (const PointerButton button :
       {PointerButton::Secondary, PointerButton::Middle, PointerButton::Back, PointerButton::Forward}) {
    EXPECT_FALSE(field.mouse_down(button, {100, 60}, false));
    EXPECT_FALSE(field.is_selecting());
    EXPECT_EQ(notation(field), "a[bc>d");
  }
  field.mouse_down(PointerButton::Primary, {100, 60}, false);
  // The drag belongs to the primary button, so releasing another one must not end it.
  field.mouse_up(PointerButton::Secondary);
  EXPECT_TRUE(field.is_selecting());
}

// ----------------------------------------------------------------- input-method geometry

TEST(TextField, BoundsForRange) {
  TextField field("", false);
  set_state(field, "abcd|");
  EXPECT_FALSE(field.bounds_for_range({1, 2}, line_bounds)) << "before the first paint";
  field.record_paint(four_glyphs(), line_bounds, 5);
  EXPECT_EQ(field.bounds_for_range({1, 2}, line_bounds), (RectF{105, 50, 10, 22}));
  // The ends are put in order first: 1..4 runs from 10 to 40 on the line. Offset 4 has no glyph of
  // its own and stands at the line's width.
  EXPECT_EQ(field.bounds_for_range({4, 1}, line_bounds), (RectF{105, 50, 30, 22})) << "reversed, to the end";

  TextField masked("", true);
  // The range counts UTF-16 units, not bytes: 1..2 is the é, bytes 1..3 of the content and 3..6 of
  // the bullet line, so x runs from 8 to 16.
  set_state(masked, "w\u00E9x\U0001F600|");  // four bullets, 8 px each
  masked.record_paint(ShapedLine{{{0, 0}, {8, 3}, {16, 6}, {24, 9}}, 32, 12}, line_bounds, 0);
  EXPECT_EQ(masked.bounds_for_range({1, 2}, line_bounds), (RectF{108, 50, 8, 22})) << "the second bullet";
}

TEST(TextField, CharacterIndexForPoint) {
  TextField field("", false);
  set_state(field, "a\U0001F600cd|");
  EXPECT_FALSE(field.character_index_for_point({110, 60})) << "before the first paint";
  // Glyphs at the byte indices of "a", the emoji, "c" and "d".
  field.record_paint(ShapedLine{{{0, 0}, {10, 1}, {20, 5}, {30, 6}}, 40, 7}, line_bounds, 0);
  struct Case {
    PointF point;
    std::optional<std::size_t> index;
  };
  // Unlike index_for_mouse_position, a point off the text has no answer here: 145 is inside the
  // 200 px box but beyond the 40 px of text. The result is in UTF-16 units: x 125 falls on "c" at
  // byte 5, after one unit for "a" and two for the emoji, hence 3.
  for (const Case& c : {
           Case{{99, 60}, std::nullopt},   // left of the field
           Case{{110, 73}, std::nullopt},  // below it
           Case{{145, 60}, std::nullopt},  // right of the text's end
           Case{{100, 50}, 0},             // the corner counts as inside
           Case{{115, 60}, 1},             // on the emoji
           Case{{125, 60}, 3},             // on "c": after the emoji's two units
       }) {
    EXPECT_EQ(field.character_index_for_point(c.point), c.index) << c.point.x << "," << c.point.y;
  }
  field.record_paint(ShapedLine{{{0, 0}, {10, 1}, {20, 5}, {30, 6}}, 40, 7}, line_bounds, 20);
  EXPECT_EQ(field.character_index_for_point({105, 60}), 3u) << "measured with the scroll";

  TextField masked("", true);
  set_state(masked, "\U0001F600b|");
  masked.record_paint(ShapedLine{{{0, 0}, {8, 3}}, 16, 6}, line_bounds, 0);
  // 10 on the line is the second bullet: display offset 3, content byte 4, and unit 2 after the
  // emoji.
  EXPECT_EQ(masked.character_index_for_point({110, 60}), 2u);
}

}  // namespace
}  // namespace olvane_launcher
