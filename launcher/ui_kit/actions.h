#pragma once
// The launcher's keyboard commands. Each is an empty type with a full name
// ("launcher::SelectNext"); an `Action` holds one of them. Values carry no
// data: two actions are equal exactly when they are of the same type.
//
// The text field's types live in launcher/text_field (Qt-free); this header
// adds the window's and the sign-in card's and gathers them all into one
// variant.
//
// Use:
//   Action a = launcher::SelectNext{};
//   action_name(a)                         -> "launcher::SelectNext"
//   std::holds_alternative<launcher::SelectNext>(a)
//   build_action("text_field::Copy", json) -> text_field::Copy{} (json unread)
#include <array>
#include <optional>
#include <string_view>
#include <variant>

#include <boost/json/value.hpp>

#include "launcher/text_field/text_field.h"

namespace olvane_launcher {

#define OLVANE_UI_ACTION(space, type)                              \
  struct type {                                                    \
    static constexpr std::string_view name = #space "::" #type;    \
    friend bool operator==(const type&, const type&) = default;    \
  };

namespace launcher {
OLVANE_UI_ACTION(launcher, SelectPrevious)
OLVANE_UI_ACTION(launcher, SelectNext)
OLVANE_UI_ACTION(launcher, FocusNext)
OLVANE_UI_ACTION(launcher, FocusPrevious)
OLVANE_UI_ACTION(launcher, Minimize)
OLVANE_UI_ACTION(launcher, CloseWindow)
OLVANE_UI_ACTION(launcher, Quit)
OLVANE_UI_ACTION(launcher, Hide)
OLVANE_UI_ACTION(launcher, CheckForUpdates)
}  // namespace launcher

namespace account {
OLVANE_UI_ACTION(account, Ignore)
}  // namespace account

#undef OLVANE_UI_ACTION

using Action = std::variant<launcher::SelectPrevious, launcher::SelectNext, launcher::FocusNext,
                            launcher::FocusPrevious, launcher::Minimize, launcher::CloseWindow, launcher::Quit,
                            launcher::Hide, launcher::CheckForUpdates, text_field::Backspace, text_field::Delete,
                            text_field::Left, text_field::Right, text_field::SelectLeft, text_field::SelectRight,
                            text_field::Home, text_field::End, text_field::Enter, text_field::SelectAll,
                            text_field::Paste, text_field::Copy, text_field::Cut, account::Ignore>;

inline constexpr std::size_t action_count = std::variant_size_v<Action>;

// The full name of the action's type.
std::string_view action_name(const Action& action);

// Every full name, in the variant's order.
const std::array<std::string_view, action_count>& action_names();

// The action of that full name, built from `data`, which is dropped unread
// whatever it holds; none for a name no action has.
std::optional<Action> build_action(std::string_view name, boost::json::value data = nullptr);

// The text field's own variant of a text_field::* action; none for any other.
std::optional<text_field::Action> as_text_field_action(const Action& action);

}  // namespace olvane_launcher
