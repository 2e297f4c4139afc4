// The actions, the keystroke texts of Qt keys, and the bindings with the
// innermost key context winning.
#include <set>
#include <string>
#include <vector>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "launcher/ui_kit/actions.h"
#include "launcher/ui_kit/key_dispatcher.h"

namespace {

using namespace olvane_launcher;

// Names have to be unique because an action is looked up by name through build_action and
// identified by action_name; two actions sharing one could not be told apart.
TEST(Actions, EachHasItsOwnFullNameInItsNamespace) {
  std::set<std::string_view> seen;
  for (std::string_view name : action_names()) {
    // insert() returns false in its second member when the name is already there. The set holds
    // views, not copies, so the characters behind action_names() must outlive the loop.
    EXPECT_TRUE(seen.insert(name).second) << "named twice: " << name;
    const std::size_t colons = name.find("::");
    // This has to stop the test rather than just record a failure: with npos, substr would return
    // the whole name and colons + 2 would wrap round to 1, making the size check below
    // meaningless.
    ASSERT_NE(colons, std::string_view::npos) << name;
    const std::string_view space = name.substr(0, colons);
    EXPECT_TRUE(space == "launcher" || space == "text_field" || space == "account") << name;
    // Something must follow the separator. In "account::Ignore" colons is 7 and the size 15, more
    // than 9; a bare "account::" has size 9 and fails.
    EXPECT_GT(name.size(), colons + 2) << name;
  }
  // The loop checks only the form of the names; these lines tie one type from each namespace to
  // its exact name.
  EXPECT_EQ(action_name(Action(text_field::SelectAll{})), "text_field::SelectAll");
  EXPECT_EQ(action_name(Action(launcher::CheckForUpdates{})), "launcher::CheckForUpdates");
  EXPECT_EQ(action_name(Action(account::Ignore{})), "account::Ignore");
}

TEST(Actions, BuildFromAnyJsonGivesTheSameValueAndUnknownNamesGiveNone) {
  // Scalars, an array and a nested object, so that neither the kind nor the depth of the JSON can
  // make a build fail.
  const std::vector<boost::json::value> data = {nullptr, true, 42, "text", boost::json::array{1, 2},
                                                boost::json::object{{"a", 1}, {"b", {1, 2}}}};
  for (std::string_view name : action_names()) {
    for (const boost::json::value& value : data) {
      std::optional<Action> built = build_action(name, value);
      // Must come before the dereferences below, since reading an empty optional is undefined.
      ASSERT_TRUE(built.has_value()) << name;
      EXPECT_EQ(action_name(*built), name);
      // Actions compare by type only, so this shows that the JSON does not change which action the
      // name selects.
      EXPECT_EQ(*built, *build_action(name)) << name << " with " << boost::json::serialize(value);
    }
  }
  // Three ways to miss: an unknown name in a real namespace, a real action's name without its
  // namespace, and an empty name.
  EXPECT_FALSE(build_action("launcher::Nothing").has_value());
  EXPECT_FALSE(build_action("SelectNext").has_value());
  EXPECT_FALSE(build_action("").has_value());
}

TEST(Actions, EqualityIsByTypeOnly) {
  EXPECT_EQ(Action(text_field::Left{}), Action(text_field::Left{}));
  EXPECT_NE(Action(text_field::Left{}), Action(launcher::SelectPrevious{}));
  EXPECT_NE(Action(launcher::Quit{}), Action(launcher::Hide{}));
  // The result is an optional, and an empty one never equals a value, so this checks both that the
  // conversion succeeded and which action it gave.
  EXPECT_EQ(as_text_field_action(text_field::Copy{}), text_field::Action(text_field::Copy{}));
  EXPECT_FALSE(as_text_field_action(account::Ignore{}).has_value());
}

// Modifiers are written in the fixed order ctrl, alt, shift, super, whatever order the flags are
// combined in. Qt reports Shift+Tab as Key_Backtab, which must give "shift-tab" with or without
// the shift flag, and never a doubled shift. The keypad flag leaves no trace in the text.
TEST(Keystrokes, QtKeysMapToTheBindingsNotation) {
  struct Case {
    int key;
    Qt::KeyboardModifiers modifiers;
    // Empty when the key has no text of its own, as when a modifier is pressed alone.
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {Qt::Key_Left, Qt::NoModifier, "left"},
      {Qt::Key_Right, Qt::NoModifier, "right"},
      {Qt::Key_Up, Qt::NoModifier, "up"},
      {Qt::Key_Down, Qt::KeypadModifier, "down"},
      {Qt::Key_Tab, Qt::NoModifier, "tab"},
      {Qt::Key_Backtab, Qt::ShiftModifier, "shift-tab"},
      {Qt::Key_Backtab, Qt::NoModifier, "shift-tab"},
      {Qt::Key_Return, Qt::NoModifier, "enter"},
      {Qt::Key_Enter, Qt::KeypadModifier, "enter"},
      {Qt::Key_Backspace, Qt::NoModifier, "backspace"},
      {Qt::Key_Delete, Qt::NoModifier, "delete"},
      {Qt::Key_Home, Qt::NoModifier, "home"},
      {Qt::Key_End, Qt::NoModifier, "end"},
      {Qt::Key_Left, Qt::ShiftModifier, "shift-left"},
      {Qt::Key_A, Qt::ControlModifier, "ctrl-a"},
      {Qt::Key_V, Qt::ControlModifier, "ctrl-v"},
      {Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier, "ctrl-shift-a"},
      {Qt::Key_X, Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier | Qt::MetaModifier,
       "ctrl-alt-shift-super-x"},
      {Qt::Key_Space, Qt::NoModifier, "space"},
      {Qt::Key_Escape, Qt::NoModifier, "escape"},
      {Qt::Key_F5, Qt::NoModifier, "f5"},
      {Qt::Key_7, Qt::NoModifier, "7"},
      {Qt::Key_Shift, Qt::ShiftModifier, std::nullopt},
      {Qt::Key_Control, Qt::ControlModifier, std::nullopt},
      {Qt::Key_unknown, Qt::NoModifier, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(keystroke_text(c.key, c.modifiers), c.expected) << c.key;
  }
}

// The same keystroke may be bound in several contexts, so the set's key joins keystroke and
// context. A repeat within one context would leave the winner to the order of the table.
TEST(KeyBindings, NoKeystrokeIsBoundTwiceInOneContext) {
  std::set<std::string> seen;
  for (const KeyBinding& binding : key_bindings()) {
    EXPECT_TRUE(seen.insert(binding.keystroke + " in " + std::string(binding.context)).second)
        << binding.keystroke << " in " << binding.context;
  }
}

// Paths run from the innermost context outwards. For "up" in the field path, TextField binds
// nothing, Account gives account::Ignore, and the window's launcher::SelectPrevious is never
// reached.
TEST(KeyBindings, TheInnermostContextThatBindsTheKeystrokeWins) {
  const std::vector<std::string> field = {"TextField", "Account", "Library"};
  const std::vector<std::string> card = {"Account", "Library"};
  const std::vector<std::string> root = {"Library"};
  const std::vector<std::string> none = {};
  struct Case {
    const char* keystroke;
    // Points at one of the four vectors above, which must stay alive while the cases run.
    const std::vector<std::string>* path;
    std::optional<std::string_view> expected;
  };
  // A keystroke must match as a whole: "ctrl-shift-a" does not fall back to "ctrl-a" even in a
  // text field. An empty path resolves nothing, even for a key bound elsewhere.
  const Case cases[] = {
      // In a text field: its editing keys, the card's arrows, the window's Tab.
      {"backspace", &field, "text_field::Backspace"},
      {"delete", &field, "text_field::Delete"},
      {"left", &field, "text_field::Left"},
      {"right", &field, "text_field::Right"},
      {"shift-left", &field, "text_field::SelectLeft"},
      {"shift-right", &field, "text_field::SelectRight"},
      {"home", &field, "text_field::Home"},
      {"end", &field, "text_field::End"},
      {"enter", &field, "text_field::Enter"},
      {"ctrl-a", &field, "text_field::SelectAll"},
      {"ctrl-v", &field, "text_field::Paste"},
      {"ctrl-c", &field, "text_field::Copy"},
      {"ctrl-x", &field, "text_field::Cut"},
      {"up", &field, "account::Ignore"},
      {"down", &field, "account::Ignore"},
      {"tab", &field, "launcher::FocusNext"},
      {"shift-tab", &field, "launcher::FocusPrevious"},
      // On the sign-in card: the arrows do nothing; left and right still
      // move the selection.
      {"up", &card, "account::Ignore"},
      {"down", &card, "account::Ignore"},
      {"left", &card, "launcher::SelectPrevious"},
      {"right", &card, "launcher::SelectNext"},
      {"tab", &card, "launcher::FocusNext"},
      // In the window: the arrows move the selection, Tab the focus.
      {"left", &root, "launcher::SelectPrevious"},
      {"right", &root, "launcher::SelectNext"},
      {"up", &root, "launcher::SelectPrevious"},
      {"down", &root, "launcher::SelectNext"},
      {"tab", &root, "launcher::FocusNext"},
      {"shift-tab", &root, "launcher::FocusPrevious"},
      // Keys no context binds.
      {"enter", &root, std::nullopt},
      {"backspace", &root, std::nullopt},
      {"ctrl-a", &card, std::nullopt},
      {"ctrl-shift-a", &field, std::nullopt},
      {"left", &none, std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<Action> action = resolve_keystroke(c.keystroke, *c.path);
    // Stays empty when nothing resolves, and two empty optionals compare equal, so the one check
    // below covers both hits and misses.
    std::optional<std::string_view> name;
    if (action) name = action_name(*action);
    // The path's size tells the cases apart in a failure: 3 is the field, 2 the card, 1 the window
    // and 0 no context.
    EXPECT_EQ(name, c.expected) << c.keystroke << " with " << c.path->size() << " contexts";
  }
}

}  // namespace
