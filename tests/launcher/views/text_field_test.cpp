// The text field on the offscreen platform: four fields in one window
// (plain, masked, placeholder only, a line longer than its box) driven by
// keys, the mouse, the clipboard and input-method events, each checked
// against the field's model, with a screenshot of every state.
#include <algorithm>
#include <memory>
#include <string>

#include <QAccessible>
#include <QClipboard>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QQuickView>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "launcher/ui_kit/focus.h"
#include "launcher/ui_kit/key_dispatcher.h"
#include "launcher/views/text_element.h"
#include "launcher/views/text_field_input.h"
#include "launcher/views/text_field_view.h"
#include "tests/launcher/views/view_test_support.h"

namespace olvane_launcher::views {
namespace {

using namespace testing;

const QColor caret_colour{0xF2, 0xC4, 0x6D};
const QColor focused_border{0xF2, 0xC4, 0x6D};
const QColor resting_border{0x26, 0x2B, 0x36};
const std::string long_text =
    "the quick brown fox jumps over the lazy dog and keeps running far past the edge of the box";

// The window's own key context, as the main window's root has it: Tab and
// Shift-Tab move the focus along the Tab order.
class WindowKeys : public QObject, public ActionTarget {
 public:
  explicit WindowKeys(QQuickWindow& window) : window_(window) {}
  bool on_action(const Action& action) override {
    if (std::holds_alternative<launcher::FocusNext>(action)) return move_focus(window_, true);
    if (std::holds_alternative<launcher::FocusPrevious>(action)) return move_focus(window_, false);
    return false;
  }

 private:
  QQuickWindow& window_;
};

class TextFields : public ::testing::Test {
 protected:
  void SetUp() override {
    application();
    QGuiApplication::clipboard()->clear();
    plain_ = make("you@example.com", false);
    masked_ = make("Password", true);
    placeholder_ = make("123456", false);
    long_ = make("Long", false);
    long_->field().replace_text_in_range(std::nullopt, long_text);

    window_ = std::make_unique<QQuickView>();
    KeyDispatcher::install(*window_);
    window_keys_ = std::make_unique<WindowKeys>(*window_);
    window_->setInitialProperties({{"windowKeys", QVariant::fromValue(static_cast<QObject*>(window_keys_.get()))},{"plainField", QVariant::fromValue(plain_.get())},
                                   {"maskedField", QVariant::fromValue(masked_.get())},
                                   {"placeholderField", QVariant::fromValue(placeholder_.get())},
                                   {"longField", QVariant::fromValue(long_.get())}});
    window_->setSource(QUrl::fromLocalFile(OLVANE_SOURCE_DIR "/tests/launcher/views/text_fields.qml"));
    ASSERT_EQ(window_->status(), QQuickView::Ready) << window_->errors().value(0).toString().toStdString();
    window_->show();
    window_->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    settle();
  }
  void TearDown() override {
    window_.reset();
    window_keys_.reset();
  }

  static std::unique_ptr<TextFieldView> make(std::string_view placeholder, bool masked) {
    return std::make_unique<TextFieldView>(std::make_shared<TextField>(placeholder, masked));
  }

  QQuickItem* box(const char* name) {
    QQuickItem* found = find_by_id(*window_, name);
    EXPECT_NE(found, nullptr) << name;
    return found;
  }
  TextFieldInput* input(const char* name) {
    for (QQuickItem* item : all_items(box(name))) {
      if (auto* input = qobject_cast<TextFieldInput*>(item)) return input;
    }
    ADD_FAILURE() << "no input in " << name;
    return nullptr;
  }
  TextElement* element(const char* name) {
    for (QQuickItem* item : all_items(box(name))) {
      if (auto* element = qobject_cast<TextElement*>(item)) return element;
    }
    ADD_FAILURE() << "no element in " << name;
    return nullptr;
  }

  // One whole frame: every pending polish has run and the window has drawn.
  void settle() {
    QSignalSpy swapped(window_.get(), &QQuickWindow::frameSwapped);
    window_->update();
    ASSERT_TRUE(swapped.wait(10000));
  }

  // The window point of the caret position before content byte `offset`,
  // from the field's last frame, nudged `bias` px to the right.
  QPoint point_at(TextFieldView& view, std::size_t offset, float bias = 1) {
    const TextField& field = view.field();
    const RectF bounds = *field.last_bounds();
    const float x = bounds.x - field.scroll_x() + field.last_layout()->x_for_index(field.display_offset(offset));
    return QPoint(static_cast<int>(std::lround(x + bias)), static_cast<int>(bounds.y + bounds.height / 2));
  }

  void click(TextFieldView& view, std::size_t offset, Qt::KeyboardModifiers modifiers = {}) {
    click_point(point_at(view, offset), modifiers);
  }
  void click_point(QPoint point, Qt::KeyboardModifiers modifiers = {}) {
    QTest::mouseClick(window_.get(), Qt::LeftButton, modifiers, point);
    settle();
  }

  void key(int key, Qt::KeyboardModifiers modifiers = {}) {
    QTest::keyClick(window_.get(), static_cast<Qt::Key>(key), modifiers);
    settle();
  }

  // Each character as a key with that text, as a keyboard layout types it.
  void type(const QString& text) {
    for (const char32_t c : text.toUcs4()) {
      const QString one = QString::fromUcs4(&c, 1);
      const auto code = c < 0x80 && QChar(c).isLetter() ? static_cast<Qt::Key>(QChar(c).toUpper().unicode())
                                                          : Qt::Key_unknown;
      QTest::sendKeyEvent(QTest::Click, window_.get(), code, one, Qt::NoModifier);
    }
    settle();
  }

  void send(TextFieldInput* target, QInputMethodEvent& event) {
    QCoreApplication::sendEvent(target, &event);
    settle();
  }
  // A composition step: the preedit text with Qt's cursor inside it.
  void send_preedit(TextFieldInput* target, const QString& text, int cursor) {
    QInputMethodEvent event(text, {{QInputMethodEvent::Cursor, cursor, 1, QVariant()}});
    send(target, event);
  }
  // A commit replacing Qt's range relative to the caret.
  void send_commit(TextFieldInput* target, const QString& text, int replacement_start = 0,
                   int replacement_length = 0) {
    QInputMethodEvent event;
    event.setCommitString(text, replacement_start, replacement_length);
    send(target, event);
  }

  void screenshot(const std::string& state) {
    save_screenshot(*window_, std::string("text-field-") + state);
  }

  QColor pixel(QPointF at) { return window_->grabWindow().pixelColor(at.toPoint()); }

  static std::string selection(const TextField& field) {
    const ByteRange s = field.selected_range();
    const bool reversed = field.selection_reversed() && !s.empty();
    return std::to_string(s.start) + ".." + std::to_string(s.end) + (reversed ? " reversed" : "");
  }

  std::unique_ptr<TextFieldView> plain_, masked_, placeholder_, long_;
  std::unique_ptr<QQuickView> window_;
  std::unique_ptr<WindowKeys> window_keys_;
};

TEST_F(TextFields, AtRestEveryFieldShowsItsTextWithoutACaret) {
  for (const char* name : {"plain", "masked", "placeholder", "long"}) {
    QQuickItem* b = box(name);
    EXPECT_EQ(b->height(), 44) << name;
    EXPECT_EQ(b->property("border").value<QObject*>()->property("color").value<QColor>(), resting_border) << name;
    EXPECT_FALSE(input(name)->hasActiveFocus()) << name;
  }
  const QRectF line = element("placeholder")->mapRectToScene(element("placeholder")->boundingRect());
  EXPECT_EQ(line.height(), 22);
  EXPECT_EQ(line.x() - box("placeholder")->mapToScene({0, 0}).x(), 13) << "border and padding";
  EXPECT_NE(pixel({line.x() + 0.5, line.center().y()}), caret_colour) << "no caret while not focused";
  screenshot("at-rest");
}

TEST_F(TextFields, TypingArrowsHomeEndAndSelectAll) {
  TextField& field = plain_->field();
  click(*plain_, 0);
  ASSERT_TRUE(input("plain")->hasActiveFocus());
  EXPECT_EQ(box("plain")->property("border").value<QObject*>()->property("color").value<QColor>(), focused_border);

  type("ab\u00E9d");
  EXPECT_EQ(field.content(), "ab\xC3\xA9" "d");
  EXPECT_EQ(selection(field), "5..5");
  screenshot("plain-typed");

  struct Step {
    int key;
    Qt::KeyboardModifiers modifiers;
    const char* selection;
  };
  for (const Step& step : {
           Step{Qt::Key_Left, {}, "4..4"},
           Step{Qt::Key_Left, {}, "2..2"},  // the two-byte letter is one step
           Step{Qt::Key_Right, Qt::ShiftModifier, "2..4"},
           Step{Qt::Key_Left, Qt::ShiftModifier, "2..2"},
           Step{Qt::Key_Left, Qt::ShiftModifier, "1..2 reversed"},
           Step{Qt::Key_Right, {}, "2..2"},  // collapses to the selection's end
           Step{Qt::Key_End, {}, "5..5"},
           Step{Qt::Key_Home, {}, "0..0"},
           Step{Qt::Key_A, Qt::ControlModifier, "0..5"},
       }) {
    key(step.key, step.modifiers);
    EXPECT_EQ(selection(field), step.selection) << step.key;
  }
  EXPECT_EQ(field.content(), "ab\xC3\xA9" "d") << "moves change no text";
  const TextFrame frame = *element("plain")->frame();
  EXPECT_FALSE(frame.cursor);
  ASSERT_EQ(frame.selection.size(), 1u);
  const RectF fill = frame.selection[0];
  // #F2C46D at 64/255 over the field's #0E1014.
  EXPECT_NEAR(pixel({fill.x + fill.width - 1, fill.y + 1}).red(), 71, 4) << "the translucent accent";
  screenshot("plain-selected-all");

  key(Qt::Key_Backspace);
  EXPECT_EQ(field.content(), "");
  EXPECT_EQ(selection(field), "0..0");
  screenshot("plain-emptied");
}

TEST_F(TextFields, MaskedFieldShowsBulletsAndKeepsThePasswordInside) {
  TextField& field = masked_->field();
  click(*masked_, 0);
  type(QString::fromUtf8("p\u00E4ss \U0001F600"));
  EXPECT_EQ(field.content(), "p\xC3\xA4ss \xF0\x9F\x98\x80");
  EXPECT_EQ(*field.display_text(), "\u2022\u2022\u2022\u2022\u2022\u2022");
  key(Qt::Key_Left);
  EXPECT_EQ(selection(field), "6..6") << "before the emoji";
  const TextFrame frame = *element("masked")->frame();
  ASSERT_TRUE(frame.cursor);
  EXPECT_FLOAT_EQ(frame.cursor->x, frame.origin_x + field.last_layout()->x_for_index(15)) << "after five bullets";
  EXPECT_EQ(pixel({frame.cursor->x + 0.5, frame.cursor->y + 11}), caret_colour);
  screenshot("masked");

  // Copy and cut leave the clipboard alone; paste works.
  QGuiApplication::clipboard()->setText("kept");
  key(Qt::Key_A, Qt::ControlModifier);
  key(Qt::Key_C, Qt::ControlModifier);
  key(Qt::Key_X, Qt::ControlModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "kept");
  EXPECT_EQ(field.content(), "p\xC3\xA4ss \xF0\x9F\x98\x80");
  key(Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(field.content(), "kept");

  // What the platform may ask of a masked field.
  TextFieldInput* in = input("masked");
  const int hints = in->inputMethodQuery(Qt::ImHints).toInt();
  for (const Qt::InputMethodHint hint :
       {Qt::ImhHiddenText, Qt::ImhSensitiveData, Qt::ImhNoPredictiveText, Qt::ImhNoAutoUppercase}) {
    EXPECT_TRUE(hints & hint) << hint;
  }
  key(Qt::Key_Left, Qt::ShiftModifier);
  for (const Qt::InputMethodQuery query :
       {Qt::ImSurroundingText, Qt::ImCurrentSelection, Qt::ImTextBeforeCursor, Qt::ImTextAfterCursor}) {
    const QString answer = in->inputMethodQuery(query).toString();
    EXPECT_FALSE(answer.contains(QLatin1Char('k')) || answer.contains(QLatin1Char('e')) ||
                 answer.contains(QLatin1Char('p')) || answer.contains(QLatin1Char('t')))
        << query << ": " << answer.toStdString();
  }
  EXPECT_EQ(in->inputMethodQuery(Qt::ImSurroundingText).toString(), QString::fromUtf8("\u2022\u2022\u2022\u2022"));
  EXPECT_EQ(in->inputMethodQuery(Qt::ImCurrentSelection).toString(), QString::fromUtf8("\u2022"));
  EXPECT_EQ(input("plain")->inputMethodQuery(Qt::ImHints).toInt(), 0) << "plain fields keep no hints";

  // Accessibility: a password edit, without its content.
  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(in);
  ASSERT_NE(accessible, nullptr);
  EXPECT_TRUE(accessible->state().passwordEdit);
  EXPECT_EQ(accessible->role(), QAccessible::EditableText);
  for (const QAccessible::Text text :
       {QAccessible::Name, QAccessible::Value, QAccessible::Description, QAccessible::Help}) {
    EXPECT_FALSE(accessible->text(text).contains(QStringLiteral("kept"))) << text;
  }
}

TEST_F(TextFields, PlaceholderOnlyField) {
  TextField& field = placeholder_->field();
  screenshot("placeholder");
  click(*placeholder_, 3);  // anywhere on the placeholder: the caret goes to 0
  ASSERT_TRUE(input("placeholder")->hasActiveFocus());
  EXPECT_EQ(selection(field), "0..0");
  const TextFrame frame = *element("placeholder")->frame();
  ASSERT_TRUE(frame.cursor);
  EXPECT_EQ(frame.scroll_x, 0);
  EXPECT_EQ(frame.cursor->x, element("placeholder")->mapToScene({0, 0}).x()) << "at the very left";
  EXPECT_EQ(pixel({frame.cursor->x + 0.5, frame.cursor->y + 11}), caret_colour);
  key(Qt::Key_A, Qt::ControlModifier);
  key(Qt::Key_Backspace);
  EXPECT_EQ(field.content(), "");
  screenshot("placeholder-focused");
}

TEST_F(TextFields, LongLineScrollsToKeepTheCaretInside) {
  TextField& field = long_->field();
  TextElement* line = element("long");
  const QRectF box_rect = line->mapRectToScene(line->boundingRect());
  // The field's line starts scrolled to its end, where the caret is.
  EXPECT_GT(field.scroll_x(), 0);
  click(*long_, long_text.size() - 3);
  ASSERT_TRUE(input("long")->hasActiveFocus());
  EXPECT_EQ(selection(field), std::to_string(long_text.size() - 3) + ".." + std::to_string(long_text.size() - 3))
      << "the character under the pointer on a scrolled line";
  key(Qt::Key_End);
  EXPECT_EQ(selection(field), std::to_string(long_text.size()) + ".." + std::to_string(long_text.size()));
  TextFrame frame = *line->frame();
  EXPECT_GT(frame.scroll_x, 0);
  EXPECT_FLOAT_EQ(frame.cursor->x + frame.cursor->width, box_rect.right()) << "the whole caret at the right edge";
  EXPECT_EQ(field.scroll_x(), frame.scroll_x) << "stored back into the field";
  EXPECT_EQ(pixel({frame.cursor->x + 0.5, frame.cursor->y + 11}), caret_colour);
  screenshot("long-end");

  key(Qt::Key_Home);
  EXPECT_EQ(line->frame()->scroll_x, 0);
  screenshot("long-home");

  key(Qt::Key_A, Qt::ControlModifier);
  frame = *line->frame();
  ASSERT_EQ(frame.selection.size(), 1u);
  EXPECT_LT(frame.selection[0].x, box_rect.left()) << "runs off the left edge, painted clipped";
  screenshot("long-selected");
}

TEST_F(TextFields, ClickAndDragSelection) {
  TextField& field = plain_->field();
  field.replace_text_in_range(std::nullopt, "hello world");
  settle();
  click(*plain_, 2);
  EXPECT_EQ(selection(field), "2..2");
  EXPECT_TRUE(input("plain")->hasActiveFocus());

  // Press at 2, drag to 7 and back over the anchor, out of the box and back.
  QTest::mousePress(window_.get(), Qt::LeftButton, {}, point_at(*plain_, 2));
  QTest::mouseMove(window_.get(), point_at(*plain_, 7));
  settle();
  EXPECT_EQ(selection(field), "2..7");
  screenshot("plain-dragged");
  QTest::mouseMove(window_.get(), point_at(*plain_, 0));
  settle();
  EXPECT_EQ(selection(field), "0..2 reversed");
  const QPoint below(point_at(*plain_, 9).x(), static_cast<int>(box("masked")->mapToScene({0, 22}).y()));
  QTest::mouseMove(window_.get(), below);
  settle();
  EXPECT_EQ(selection(field), "0..2 reversed") << "moves outside the box are ignored";
  QTest::mouseMove(window_.get(), point_at(*plain_, 5));
  settle();
  EXPECT_EQ(selection(field), "2..5") << "back over the box";
  QTest::mouseMove(window_.get(), below);
  QTest::mouseRelease(window_.get(), Qt::LeftButton, {}, below);
  settle();
  EXPECT_FALSE(field.is_selecting()) << "released outside the box";
  EXPECT_EQ(selection(field), "2..5");
  QTest::mouseMove(window_.get(), point_at(*plain_, 9));
  settle();
  EXPECT_EQ(selection(field), "2..5") << "no drag after the release";

  // Shift-click extends from the anchor; a click before it reverses.
  click(*plain_, 0, Qt::ShiftModifier);
  EXPECT_EQ(selection(field), "0..2 reversed");
  key(Qt::Key_Right, Qt::ShiftModifier);
  EXPECT_EQ(selection(field), "1..2 reversed") << "the active end is the start";

  // The right button does nothing; a double click places the caret.
  QTest::mouseClick(window_.get(), Qt::RightButton, {}, point_at(*plain_, 8));
  settle();
  EXPECT_EQ(selection(field), "1..2 reversed");
  QTest::mouseDClick(window_.get(), Qt::LeftButton, {}, point_at(*plain_, 8));
  settle();
  EXPECT_EQ(selection(field), "8..8");
  EXPECT_FALSE(field.is_selecting());

  // A click on another field moves the focus there.
  click(*masked_, 0);
  EXPECT_TRUE(input("masked")->hasActiveFocus());
  EXPECT_FALSE(input("plain")->hasActiveFocus());
  EXPECT_FALSE(element("plain")->focused());
}

// A layout change above the field moves it without touching the field: a
// click still lands on the character under the pointer.
TEST_F(TextFields, ClickAfterTheFieldWasMoved) {
  TextField& field = plain_->field();
  field.replace_text_in_range(std::nullopt, "hello world");
  settle();
  const QPoint before = point_at(*plain_, 6);
  box("plain")->parentItem()->setY(box("plain")->parentItem()->y() + 7);
  box("plain")->parentItem()->setX(box("plain")->parentItem()->x() + 30);
  settle();
  click_point(before + QPoint(30, 7));
  EXPECT_EQ(selection(field), "6..6");
}

TEST_F(TextFields, CutCopyAndPaste) {
  TextField& field = plain_->field();
  click(*plain_, 0);
  type("one two");
  key(Qt::Key_A, Qt::ControlModifier);
  key(Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "one two");
  EXPECT_EQ(field.content(), "one two");
  key(Qt::Key_Home);
  key(Qt::Key_Right, Qt::ShiftModifier);
  key(Qt::Key_Right, Qt::ShiftModifier);
  key(Qt::Key_Right, Qt::ShiftModifier);
  key(Qt::Key_X, Qt::ControlModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "one");
  EXPECT_EQ(field.content(), " two");
  EXPECT_EQ(selection(field), "0..0");

  // Paste drops every line break.
  QGuiApplication::clipboard()->setText("a\r\nb\nc\r");
  key(Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(field.content(), "abc two");
  EXPECT_EQ(selection(field), "3..3");
  screenshot("plain-pasted");

  // Nothing to copy: the clipboard stays.
  key(Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "a\r\nb\nc\r");

  // A megabyte of lines with combining marks and emoji sequences.
  std::string big;
  while (big.size() < (1u << 20)) big += "e\xCC\x81 \xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB\r\n";
  QGuiApplication::clipboard()->setText(QString::fromStdString(big));
  key(Qt::Key_A, Qt::ControlModifier);
  key(Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(field.content().find_first_of("\r\n"), std::string::npos);
  const auto breaks = static_cast<std::size_t>(std::count(big.begin(), big.end(), '\r') +
                                               std::count(big.begin(), big.end(), '\n'));
  EXPECT_EQ(field.content().size(), big.size() - breaks);
  EXPECT_EQ(selection(field), std::to_string(field.content().size()) + ".." + std::to_string(field.content().size()));
  key(Qt::Key_Left);
  const std::size_t caret = field.cursor_offset();
  EXPECT_EQ(field.content().substr(caret), "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB") << "one cluster back";
  const TextFrame frame = *element("plain")->frame();
  EXPECT_GT(frame.scroll_x, 0);
  screenshot("plain-megabyte");
}

TEST_F(TextFields, CompositionPreeditThenCommitWithReplacement) {
  TextField& field = plain_->field();
  TextFieldInput* in = input("plain");
  click(*plain_, 0);
  type("xab");
  key(Qt::Key_Left);  // x a | b

  // Two keystrokes of one composition: each replaces the marked text.
  send_preedit(in, "n", 1);
  EXPECT_EQ(field.content(), "xanb");
  EXPECT_EQ(field.marked_range(), (ByteRange{2, 3}));
  EXPECT_EQ(selection(field), "3..3");
  send_preedit(in, QString::fromUtf8("\u00F1o"), 1);
  EXPECT_EQ(field.content(), "xa\xC3\xB1ob");
  EXPECT_EQ(field.marked_range(), (ByteRange{2, 5}));
  EXPECT_EQ(selection(field), "4..4") << "Qt's cursor inside the composed text";
  const TextFrame frame = *element("plain")->frame();
  ASSERT_TRUE(frame.underline);
  EXPECT_EQ(frame.underline->height, 1);
  EXPECT_FLOAT_EQ(frame.underline->x, frame.origin_x + field.last_layout()->x_for_index(2));
  screenshot("plain-composing");

  // Qt sees the text without the composition, the caret where it stands.
  EXPECT_EQ(in->inputMethodQuery(Qt::ImSurroundingText).toString(), "xab");
  EXPECT_EQ(in->inputMethodQuery(Qt::ImCursorPosition).toInt(), 2);
  const QRectF caret = in->inputMethodQuery(Qt::ImCursorRectangle).toRectF();
  EXPECT_FLOAT_EQ(static_cast<float>(in->mapToScene(caret.topLeft()).x()), frame.underline->x);

  // The commit replaces the composition and, by Qt's range relative to the
  // caret, the "a" before it.
  send_commit(in, QString::fromUtf8("\u00D1"), -1, 1);
  EXPECT_EQ(field.content(), "x\xC3\x91" "b");
  EXPECT_FALSE(field.marked_range());
  EXPECT_EQ(selection(field), "3..3");
  EXPECT_FALSE(element("plain")->frame()->underline);
  screenshot("plain-committed");
}

// Reversed and out-of-range ranges from the platform, a withdrawn
// composition and an empty commit: the content stays whole, valid UTF-8,
// with the caret on a character boundary.
TEST_F(TextFields, InputMethodEdgeCases) {
  TextField& field = plain_->field();
  TextFieldInput* in = input("plain");
  click(*plain_, 0);
  type(QString::fromUtf8("ab\U0001F600cd"));  // 8 bytes, 6 UTF-16 units
  key(Qt::Key_Left);
  key(Qt::Key_Left);  // before "c": byte 6, unit 4

  send_commit(in, "X", -100, 3);  // clamped to 0..3: "ab" and the emoji's first half
  EXPECT_EQ(field.content(), "Xcd") << "the emoji goes whole";
  EXPECT_EQ(selection(field), "1..1");

  send_commit(in, "Y", 2, -2);  // caret 1: 3..1, put in order to 1..3
  EXPECT_EQ(field.content(), "XY");
  send_commit(in, "Z", 5, 40);
  EXPECT_EQ(field.content(), "XYZ") << "a range past the end inserts at the end";

  send_preedit(in, "kana", 4);
  EXPECT_EQ(field.content(), "XYZkana");
  QInputMethodEvent withdrawn;  // empty preedit, no commit
  send(in, withdrawn);
  EXPECT_EQ(field.content(), "XYZ");
  EXPECT_FALSE(field.marked_range());

  send_preedit(in, QString::fromUtf8("e\u0301"), 9);  // the cursor past the text: clamped
  EXPECT_EQ(selection(field), "6..6");
  send_commit(in, "");
  EXPECT_EQ(field.content(), "XYZ") << "an empty commit ends the composition without its text";
  EXPECT_FALSE(field.marked_range());

  // An input method that moves the selection backwards.
  QInputMethodEvent select_back(QString(), {{QInputMethodEvent::Selection, 3, -2, QVariant()}});
  send(in, select_back);
  EXPECT_EQ(selection(field), "1..3 reversed");
  key(Qt::Key_Delete);
  EXPECT_EQ(field.content(), "X");
}

// Each field is a stop of the Tab order without a tab index (in the order
// of the window's tree), and its focus handle puts the focus into it.
TEST_F(TextFields, TabOrderAndFocusHandles) {
  placeholder_->focus_handle()->focus();
  settle();
  EXPECT_TRUE(input("placeholder")->hasActiveFocus());
  EXPECT_TRUE(placeholder_->focus_handle()->is_focused());
  EXPECT_TRUE(element("placeholder")->focused());
  for (const char* next : {"long", "plain", "masked", "placeholder"}) {
    key(Qt::Key_Tab);
    EXPECT_TRUE(input(next)->hasActiveFocus()) << next;
  }
  key(Qt::Key_Backtab);
  EXPECT_TRUE(input("masked")->hasActiveFocus());
  type("x");
  EXPECT_EQ(masked_->field().content(), "x") << "typing goes to the focused field";
  EXPECT_EQ(placeholder_->field().content(), "");
  screenshot("tab-to-masked");

  // Up and down are not the field's: they change nothing in it.
  key(Qt::Key_Up);
  key(Qt::Key_Down);
  EXPECT_EQ(masked_->field().content(), "x");
  EXPECT_EQ(selection(masked_->field()), "1..1");
}

TEST_F(TextFields, EnterSubmitsAndChangesNothing) {
  QSignalSpy submitted(plain_.get(), &TextFieldView::submitted);
  click(*plain_, 0);
  type("me");
  key(Qt::Key_Return);
  ASSERT_TRUE(wait_until([&] { return submitted.count() > 0; }));
  QTest::qWait(50);
  EXPECT_EQ(submitted.count(), 1);
  EXPECT_EQ(plain_->field().content(), "me");
  EXPECT_EQ(selection(plain_->field()), "2..2");
}

// Hebrew is laid out right to left: the first letter stands at the right.
// A click lands on the letter edge nearest the pointer, and a drag across
// the rightmost letter selects the first one.
TEST_F(TextFields, RightToLeftClickSelectsTheLetterUnderThePointer) {
  TextField& field = plain_->field();
  field.replace_text_in_range(std::nullopt, "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D");  // four letters
  settle();
  const ShapedLine& line = *field.last_layout();
  ASSERT_GT(line.x_for_index(0), line.x_for_index(2)) << "the first letter right of the second";
  ASSERT_EQ(line.x_for_index(8), 0) << "the end at the left";

  click_point(point_at(*plain_, 8, 1));  // just right of the line's left end
  EXPECT_EQ(selection(field), "8..8");
  click_point(point_at(*plain_, 0, -1));  // just left of the line's right end
  EXPECT_EQ(selection(field), "0..0");

  QTest::mousePress(window_.get(), Qt::LeftButton, {}, point_at(*plain_, 0, -1));
  QTest::mouseMove(window_.get(), point_at(*plain_, 2, 1));
  QTest::mouseRelease(window_.get(), Qt::LeftButton, {}, point_at(*plain_, 2, 1));
  settle();
  EXPECT_EQ(selection(field), "0..2");
  const TextFrame frame = *element("plain")->frame();
  ASSERT_EQ(frame.selection.size(), 1u);
  EXPECT_FLOAT_EQ(frame.selection[0].x, frame.origin_x + line.x_for_index(2));
  EXPECT_FLOAT_EQ(frame.selection[0].x + frame.selection[0].width, frame.origin_x + line.x_for_index(0));
  screenshot("plain-right-to-left");
}

}  // namespace
}  // namespace olvane_launcher::views
