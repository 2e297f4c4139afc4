// Text, selection, grapheme boundaries, UTF-16 conversions, masking and the
// input-method composition of the one-line text field.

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

// Drives a TextField through its public calls and reads the result back as a notation string, byte
// ranges or UTF-16 ranges. Edits go in through replace_text_in_range,
// replace_and_mark_text_in_range or perform, and the first two act on a UTF-16 range or, given
// none, on the composition, then the selection or cursor. Table-driven suites build a fresh field
// per row, while single tests often start from set_state, which itself clears, types and moves the
// cursor. Tests that count redraws therefore install their handler only after that set-up. Offsets
// are UTF-8 bytes unless the type or call says UTF-16.
const std::string bullet = "\u2022";

// The count is in bullets, not bytes: each bullet takes three bytes in UTF-8, so bullets(2) is six
// bytes long.
std::string bullets(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += bullet;
  return out;
}

TEST(TextField, NewFieldIsEmptyWithItsPlaceholder) {
  TextField field("you@example.com", false);
  EXPECT_EQ(field.content(), "");
  EXPECT_EQ(field.placeholder(), "you@example.com");
  EXPECT_EQ(field.selected_range(), (ByteRange{0, 0}));
  EXPECT_FALSE(field.selection_reversed());
  EXPECT_FALSE(field.marked_range());
  EXPECT_FALSE(field.is_selecting());
  // Layout and bounds are optional and stay unset until a paint is recorded, so code that reads
  // them has to cope with a field that was never painted.
  EXPECT_FALSE(field.last_layout());
  EXPECT_FALSE(field.last_bounds());
  EXPECT_EQ(field.scroll_x(), 0.0f);
  EXPECT_FALSE(field.masked());
  EXPECT_TRUE(TextField("Password", true).masked());
}

// One byte offset is probed in both directions. The offset may lie past the end or inside a
// cluster, and both answers must still be cluster boundaries within the content.
struct BoundaryCase {
  const char* what;
  std::string content;
  std::size_t offset;
  std::size_t next;
  std::size_t previous;
};

class Boundaries : public ::testing::TestWithParam<BoundaryCase> {};

TEST_P(Boundaries, MoveByWholeGraphemeClusters) {
  const BoundaryCase& c = GetParam();
  TextField field("", false);
  // With no range, no composition and an empty selection, the text is inserted at the cursor, here
  // position 0 of an empty field.
  field.replace_text_in_range(std::nullopt, c.content);
  EXPECT_EQ(field.next_boundary(c.offset), c.next) << c.what;
  EXPECT_EQ(field.previous_boundary(c.offset), c.previous) << c.what;
}

// Expected values are byte sums. The combining acute is two bytes, so "e" plus the mark ends at 3;
// a flag is two four-byte scalars, 8; the family is three four-byte emoji and two three-byte
// joiners, 18; the conjunct is nine bytes after "a", 1 to 10. From offset 1, inside the accented
// "e", next gives 3 and previous gives 0, never the middle. At either end of the text the answer
// stays put, and offset 9 in "abc" answers as offset 3 does.
INSTANTIATE_TEST_SUITE_P(
    TextField, Boundaries,
    ::testing::Values(
        BoundaryCase{"empty", "", 0, 0, 0},
        BoundaryCase{"ascii middle", "abc", 1, 2, 0},
        BoundaryCase{"at the end", "abc", 3, 3, 2},
        BoundaryCase{"past the end", "abc", 9, 3, 2},
        BoundaryCase{"e + combining acute, from 0", "e\u0301x", 0, 3, 0},
        BoundaryCase{"e + combining acute, from after it", "e\u0301x", 3, 4, 0},
        BoundaryCase{"inside the cluster", "e\u0301x", 1, 3, 0},
        BoundaryCase{"flag of two regional indicators", "\U0001F1EF\U0001F1F5z", 0, 8, 0},
        BoundaryCase{"flag, from after it", "\U0001F1EF\U0001F1F5z", 8, 9, 0},
        BoundaryCase{"emoji ZWJ sequence", "\U0001F468\u200D\U0001F469\u200D\U0001F467!", 0, 18, 0},
        BoundaryCase{"emoji ZWJ sequence, from the end", "\U0001F468\u200D\U0001F469\u200D\U0001F467!", 19, 19,
                     18},
        BoundaryCase{"emoji with skin tone", "\U0001F44D\U0001F3FDa", 8, 9, 0},
        BoundaryCase{"Devanagari conjunct", "a\u0915\u094D\u0937b", 1, 10, 0},
        BoundaryCase{"Devanagari conjunct, from after it", "a\u0915\u094D\u0937b", 10, 11, 1},
        BoundaryCase{"CR LF", "a\r\nb", 1, 3, 0}),
    test_support::CaseName());

// A sequence of typed texts and actions applied to an empty field.
using Step = std::variant<std::string, text_field::Action>;

// The steps run in order on one field, and the expected text is in the notation of the test
// support header, so it checks the cursor as well as the content.
struct TypingCase {
  const char* what;
  std::vector<Step> steps;
  std::string expected;
};

class Typing : public ::testing::TestWithParam<TypingCase> {};

TEST_P(Typing, EditsAsAUserExpects) {
  const TypingCase& c = GetParam();
  TextField field("", false);
  FakeClipboard clipboard;
  for (const Step& step : c.steps) {
    // get_if yields null when the step holds an action, which leaves the action as the only
    // alternative for the else branch.
    if (const auto* typed = std::get_if<std::string>(&step)) {
      field.replace_text_in_range(std::nullopt, *typed);
    } else {
      field.perform(std::get<text_field::Action>(step), clipboard);
    }
  }
  EXPECT_EQ(notation(field), c.expected) << c.what;
}

namespace tf = text_field;
// Both strings are several scalar values but a single grapheme cluster: 18 bytes for the family, 9
// for the conjunct. A cursor that moved by scalar value would stop inside them.
const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";
const std::string conjunct = "\u0915\u094D\u0937";

// In the replace row, "abc" with two Lefts puts the cursor at 1, SelectRight covers "b", and
// typing "Z" gives "aZ|c". In the conjunct row the first Left passes "b" and the second passes all
// nine bytes, so "X" lands directly after "a". Backspace and Delete at the ends of the text must
// leave it unchanged rather than run out of range.
INSTANTIATE_TEST_SUITE_P(
    TextField, Typing,
    ::testing::Values(
        TypingCase{"typing appends", {"ab", "c"}, "abc|"},
        TypingCase{"typing after Left inserts", {"abc", tf::Left{}, "X"}, "abX|c"},
        TypingCase{"Home then typing", {"abc", tf::Home{}, "X"}, "X|abc"},
        TypingCase{"Home then End", {"abc", tf::Home{}, tf::End{}, "d"}, "abcd|"},
        TypingCase{"Backspace past the start", {"ab", tf::Backspace{}, tf::Backspace{}, tf::Backspace{}}, "|"},
        TypingCase{"Delete at the start", {"abc", tf::Home{}, tf::Delete{}}, "|bc"},
        TypingCase{"Delete at the end", {"abc", tf::Delete{}}, "abc|"},
        TypingCase{"select all replaced by typing", {"abc", tf::SelectAll{}, "z"}, "z|"},
        TypingCase{"select right replaced by typing", {"abc", tf::Left{}, tf::Left{}, tf::SelectRight{}, "Z"},
                   "aZ|c"},
        TypingCase{"Backspace removes e + combining mark", {"xe\u0301", tf::Backspace{}}, "x|"},
        TypingCase{"Delete removes a whole flag", {"\U0001F1EF\U0001F1F5!", tf::Home{}, tf::Delete{}}, "|!"},
        TypingCase{"Left steps over a conjunct", {"a" + conjunct + "b", tf::Left{}, tf::Left{}, "X"},
                   "aX|" + conjunct + "b"},
        TypingCase{"Right steps over a ZWJ family", {family + "!", tf::Home{}, tf::Right{}, "X"},
                   family + "X|!"},
        TypingCase{"Backspace removes a ZWJ family", {"a" + family, tf::Backspace{}}, "a|"}),
    test_support::CaseName());

// Ill-formed bytes become U+FFFD before they are stored: the lone FF gives one, the encoded
// surrogate ED A0 80 gives one per byte, and the cut-off E2 82 gives one for both bytes. Nine
// input bytes grow to 18, so the cursor has to be placed by the repaired text, not by the input's
// length.
TEST(TextField, InsertedTextIsMadeWellFormed) {
  TextField field("", false);
  // The literal is split because a hex escape takes every hex digit that follows; joined, the "b"
  // and "c" would be read as part of the escapes before them.
  field.replace_text_in_range(std::nullopt, "a\xFF" "b\xED\xA0\x80" "c\xE2\x82");
  EXPECT_EQ(field.content(), "a\uFFFDb\uFFFD\uFFFD\uFFFDc\uFFFD");
  EXPECT_EQ(field.cursor_offset(), field.content().size());
}

// A holder of the earlier shared content must keep seeing the old text. An edit therefore has to
// install a new string and may not change the existing one in place.
TEST(TextField, EveryEditReplacesTheSharedContentWhole) {
  TextField field("", false);
  field.replace_text_in_range(std::nullopt, "abc");
  const auto before = field.shared_content();
  field.replace_text_in_range(std::nullopt, "d");
  EXPECT_EQ(*before, "abc");
  EXPECT_EQ(field.content(), "abcd");
}

// The replacement leaves an empty selection at 3, yet the reversed flag survives. The notation
// prints any empty selection as "|", so the direction needs its own check.
TEST(TextField, ReplacingWithAReversedSelectionKeepsTheDirection) {
  TextField field("", false);
  set_state(field, "a<bc]d");
  field.replace_text_in_range(std::nullopt, "XY");
  EXPECT_EQ(notation(field), "aXY|d");
  EXPECT_TRUE(field.selection_reversed());
}

TEST(TextField, AReversedUtf16RangeIsReplacedInOrder) {
  TextField field("", false);
  set_state(field, "abcd|");
  // The units 3 and 1 are put in order first, so "bc" is replaced and the cursor ends after the
  // "X".
  field.replace_text_in_range(Utf16Range{3, 1}, "X");
  EXPECT_EQ(notation(field), "aX|d");
}

TEST(TextField, ClearEmptiesTextSelectionAndComposition) {
  TextField field("", true);
  set_state(field, "a<bc]d");
  // With no range and no earlier composition this replaces the selected "bc" with a marked "k", so
  // clear has text, a reversed selection and a composition to remove.
  field.replace_and_mark_text_in_range(std::nullopt, "k", std::nullopt);
  int redraws = 0;
  field.set_redraw_handler([&] { ++redraws; });
  field.clear();
  EXPECT_EQ(notation(field), "|");
  EXPECT_FALSE(field.selection_reversed());
  EXPECT_FALSE(field.marked_range());
  // The handler was installed after the set-up, so this counts clear alone: one redraw, however
  // many parts of the state it resets.
  EXPECT_EQ(redraws, 1);
}

TEST(TextField, OffsetsFromOutsideAreClampedToCharacterBoundaries) {
  TextField field("", false);
  set_state(field, "a\u00E9|");  // a, then é in two bytes
  field.move_to(2);                // inside é
  EXPECT_EQ(field.selected_range(), (ByteRange{1, 1}));
  // 40 is cut to the content's length, 3, while the anchor stays at 1, where the move before it
  // landed after snapping down from inside the é.
  field.select_to(40);
  EXPECT_EQ(field.selected_range(), (ByteRange{1, 3}));
}

// ----------------------------------------------------------------- UTF-16

TEST(TextField, ConvertsBetweenUtf8AndUtf16) {
  TextField field("", false);
  // In an empty field both conversions clamp every offset to 0 instead of running past the end.
  EXPECT_EQ(field.offset_to_utf16(3), 0u);
  EXPECT_EQ(field.offset_from_utf16(3), 0u);

  field.replace_text_in_range(std::nullopt, "a\U0001F600b");  // 6 bytes, 4 units
  // The emoji is four bytes but two units, so bytes 1 to 5 become units 1 to 3. Offsets past the
  // end clamp to 6 bytes or 4 units.
  EXPECT_EQ(field.range_to_utf16({1, 5}), (Utf16Range{1, 3}));
  EXPECT_EQ(field.offset_to_utf16(2), 3u) << "inside the emoji counts the whole emoji";
  EXPECT_EQ(field.offset_to_utf16(60), 4u);
  EXPECT_EQ(field.offset_from_utf16(1), 1u);
  EXPECT_EQ(field.offset_from_utf16(2), 5u) << "between the surrogates snaps to the emoji's end";
  EXPECT_EQ(field.offset_from_utf16(9), 6u);
  // The conversion does not put the ends in order: a reversed range stays reversed, and ordering
  // it is left to the callers that need it.
  EXPECT_EQ(field.range_from_utf16({3, 1}), (ByteRange{5, 1})) << "each end on its own";

  field.clear();
  field.replace_text_in_range(std::nullopt, "\u00F1\u20AC");  // 2 + 3 bytes, 1 + 1 units
  // Here the two characters differ in bytes but not in units, so byte 2 is unit 1 and byte 5 is
  // unit 2.
  EXPECT_EQ(field.range_to_utf16({2, 5}), (Utf16Range{1, 2}));
  EXPECT_EQ(field.range_from_utf16({1, 2}), (ByteRange{2, 5}));
}

TEST(TextField, ReportsSelectionAndCompositionInUtf16) {
  TextField field("", false);
  set_state(field, "\U0001F600<a\u00E9]");
  EXPECT_EQ(field.selected_text_range().range, (Utf16Range{2, 4}));
  EXPECT_TRUE(field.selected_text_range().reversed);
  EXPECT_FALSE(field.marked_text_range());
  field.replace_and_mark_text_in_range(std::nullopt, "\U0001F601", std::nullopt);
  // The composed emoji replaced the two selected characters and also takes two units, hence the
  // same numbers as the selection above.
  EXPECT_EQ(field.marked_text_range(), (Utf16Range{2, 4}));
}

TEST(TextField, TextForRangeSnapsAndReportsTheRangeUsed) {
  TextField field("", false);
  field.replace_text_in_range(std::nullopt, "a\U0001F600b");
  Utf16Range used;
  // Unit 2 falls between the surrogates and moves to the emoji's end, 3, while 9 is cut to 4. The
  // out-parameter tells the caller which range the returned text really covers.
  EXPECT_EQ(field.text_for_range({2, 9}, &used), "b");
  EXPECT_EQ(used, (Utf16Range{3, 4}));
  // A reversed request is put in order before the text is taken.
  EXPECT_EQ(field.text_for_range({4, 0}, &used), "a\U0001F600b");
  EXPECT_EQ(used, (Utf16Range{0, 4}));
}

// ----------------------------------------------------------------- masking

TEST(MaskedText, OneBulletPerScalarValue) {
  EXPECT_EQ(masked_text(""), "");
  EXPECT_EQ(masked_text("a\u00F1\U0001F600"), bullets(3));
  // Bullets count scalar values, not grapheme clusters: an accented "e" made of two scalars and a
  // flag of two indicators each show two bullets, although the cursor steps over either as one.
  EXPECT_EQ(masked_text("e\u0301"), bullets(2));
  EXPECT_EQ(masked_text("\U0001F1EF\U0001F1F5"), bullets(2));
}

// The characters start at content bytes 0, 1 and 3 and end at 7; their bullets start at display
// bytes 0, 3 and 6 and end at 9. Display offset 4 lies inside the second bullet and falls back to
// its start, content byte 1. Offsets past the last bullet give the end of the content.
TEST(TextField, MapsBetweenContentAndDisplayOffsets) {
  TextField masked("", true);
  masked.replace_text_in_range(std::nullopt, "a\u00F1\U0001F600");  // 7 bytes
  EXPECT_EQ(masked.content_offset_for_display(3), 1u);
  EXPECT_EQ(masked.content_offset_for_display(4), 1u);
  EXPECT_EQ(masked.content_offset_for_display(9), 7u);
  EXPECT_EQ(masked.content_offset_for_display(99), 7u);
  EXPECT_EQ(masked.display_offset(3), 6u);
  EXPECT_EQ(masked.display_range({1, 7}), (ByteRange{3, 9}));

  TextField plain("", false);
  plain.replace_text_in_range(std::nullopt, "a\u00F1");
  // Without masking the two offsets are the same, but the way back from the display still snaps to
  // a character start and clamps to the content.
  EXPECT_EQ(plain.display_offset(3), 3u);
  EXPECT_EQ(plain.content_offset_for_display(2), 1u) << "inside ñ";
  EXPECT_EQ(plain.content_offset_for_display(30), 3u) << "a layout longer than the content";
}

// A masked field holds a password: nothing but content() (which the card
// reads to sign in) may hand its characters out.
TEST(TextField, MaskedFieldNeverRevealsItsText) {
  const std::string secret = "hunter2\U0001F512";
  TextField field("Password", true);
  FakeClipboard clipboard;
  clipboard.text = "hunter2\U0001F512";
  field.perform(tf::Paste{}, clipboard);  // paste works in a masked field
  ASSERT_EQ(field.content(), secret);
  // Composing "x" and then committing "x" must leave exactly one, because the commit replaces the
  // marked text.
  field.replace_and_mark_text_in_range(std::nullopt, "x", std::nullopt);
  field.replace_text_in_range(std::nullopt, "x");

  // The secret has eight scalar values and the "x" makes nine. In UTF-16 the final emoji of the
  // secret counts twice, so the range reported below ends at 10 while only nine bullets come back.
  EXPECT_EQ(*field.display_text(), bullets(9));
  Utf16Range used;
  EXPECT_EQ(field.text_for_range({0, 100}, &used), bullets(9));
  EXPECT_EQ(used, (Utf16Range{0, 10}));
  EXPECT_EQ(field.text_for_range({2, 4}), bullets(2));

  clipboard.text = "untouched";
  // SelectAll comes first because Copy and Cut do nothing on an empty selection, and the check
  // would then pass without testing the mask.
  for (const tf::Action& action : {tf::Action{tf::SelectAll{}}, tf::Action{tf::Copy{}}, tf::Action{tf::Cut{}}}) {
    field.perform(action, clipboard);
  }
  EXPECT_EQ(clipboard.text, "untouched");
  EXPECT_EQ(clipboard.writes, 0);
  EXPECT_EQ(field.content(), secret + "x") << "Cut in a masked field removes nothing";

  // During a composition the composed text is shown as bullets too.
  field.perform(tf::End{}, clipboard);
  // End has just collapsed the select-all; without it the composed text would replace the whole
  // content. Now it is appended, making ten bullets.
  field.replace_and_mark_text_in_range(std::nullopt, "\u00F1", std::nullopt);
  EXPECT_EQ(field.text_for_range(*field.marked_text_range()), bullet);
  EXPECT_EQ(*field.display_text(), bullets(10));
}

TEST(TextField, PlainFieldDisplaysItsSharedContent) {
  TextField field("", false);
  field.replace_text_in_range(std::nullopt, "mail@example.com");
  // Compares what the two calls return without dereferencing either, unlike the checks elsewhere
  // that compare the text.
  EXPECT_EQ(field.display_text(), field.shared_content());
}

// ----------------------------------------------------------------- composition

TEST(TextField, ComposesUpdatesAndCommits) {
  TextField field("", false);
  set_state(field, "ab|");
  // Installed after set_state so that only the three composition calls are counted, one redraw
  // each.
  int redraws = 0;
  field.set_redraw_handler([&] { ++redraws; });

  // First keystroke of a two-keystroke character: the intermediate text is
  // inserted and marked.
  field.replace_and_mark_text_in_range(std::nullopt, "~", std::nullopt);
  EXPECT_EQ(notation(field), "ab~|");
  // The mark is in bytes: "~" covers 2 to 3, and its two-byte successor widens the mark to 2 to 4.
  EXPECT_EQ(field.marked_range(), (ByteRange{2, 3}));

  // The update replaces the marked text, not the selection; the input
  // method's selection is relative to the new text.
  field.replace_and_mark_text_in_range(std::nullopt, "\u00F1", Utf16Range{1, 1});
  EXPECT_EQ(notation(field), "ab\u00F1|");
  EXPECT_EQ(field.marked_range(), (ByteRange{2, 4}));

  // Commit: the final text replaces the marked text and ends the composition.
  field.replace_text_in_range(std::nullopt, "\u00F1");
  EXPECT_EQ(notation(field), "ab\u00F1|");
  EXPECT_FALSE(field.marked_range());
  EXPECT_EQ(redraws, 3);
}

// The new text is five bytes and starts at 1. Within it, unit 9 clamps to byte 5 and unit 1 snaps
// to byte 4; put in order and shifted by 1, that gives 5 to 6.
TEST(TextField, CompositionSelectionIsClampedAndOrderedInsideTheNewText) {
  TextField field("", false);
  set_state(field, "x|y");
  field.replace_and_mark_text_in_range(std::nullopt, "\U0001F600a", Utf16Range{9, 1});
  // 1 unit is between the surrogates: snapped to the emoji's end; 9 is past the text.
  EXPECT_EQ(field.selected_range(), (ByteRange{5, 6}));
  EXPECT_EQ(field.marked_range(), (ByteRange{1, 6}));
}

// An empty update ends the composition, so the marked range becomes unset and not an empty range
// at the cursor.
TEST(TextField, EmptyCompositionDeletesTheMarkedText) {
  TextField field("", false);
  set_state(field, "ab|");
  field.replace_and_mark_text_in_range(std::nullopt, "ka", std::nullopt);
  field.replace_and_mark_text_in_range(std::nullopt, "", std::nullopt);
  EXPECT_EQ(notation(field), "ab|");
  EXPECT_FALSE(field.marked_range());
}

// Unmarking changes neither text nor selection, only what the next edit without a range will
// replace.
TEST(TextField, UnmarkKeepsTheComposedTextWithoutARedraw) {
  TextField field("", false);
  field.replace_and_mark_text_in_range(std::nullopt, "\u304B", std::nullopt);
  int redraws = 0;
  field.set_redraw_handler([&] { ++redraws; });
  field.unmark_text();
  EXPECT_EQ(notation(field), "\u304B|");
  EXPECT_FALSE(field.marked_range());
  EXPECT_EQ(redraws, 0);
  field.replace_text_in_range(std::nullopt, "!");
  EXPECT_EQ(notation(field), "\u304B!|") << "the next text goes at the cursor, not over the old composition";
}

// The mark covers the three new bytes from 1 to 4. The later edit touches only "a", outside the
// mark, yet the composition still ends and the cursor moves to the edited place.
TEST(TextField, CompositionWithAnExplicitRange) {
  TextField field("", false);
  set_state(field, "abcd|");
  // Replace and mark "bc" (a reversed range from the input method is ordered).
  field.replace_and_mark_text_in_range(Utf16Range{3, 1}, "XYZ", std::nullopt);
  EXPECT_EQ(notation(field), "aXYZ|d");
  EXPECT_EQ(field.marked_range(), (ByteRange{1, 4}));
  // An explicit range wins over the composition and ends it.
  field.replace_text_in_range(Utf16Range{0, 1}, "");
  EXPECT_EQ(notation(field), "|XYZd");
  EXPECT_FALSE(field.marked_range());
}

}  // namespace
}  // namespace olvane_launcher
