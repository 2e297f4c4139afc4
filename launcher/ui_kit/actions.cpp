/*
 * Maps actions to their names and back, with the order of the Action variant as the one source:
 * the name table is built from it at compile time, and a position in the table is also the variant
 * index. A new alternative therefore needs no change here.
 */
#include "launcher/ui_kit/actions.h"

#include <utility>

namespace olvane_launcher {
namespace {

template <std::size_t... I>
constexpr std::array<std::string_view, action_count> names_of(std::index_sequence<I...>) {
  return {std::variant_alternative_t<I, Action>::name...};
}

constexpr std::array<std::string_view, action_count> all_names = names_of(std::make_index_sequence<action_count>());

template <std::size_t... I>
constexpr bool distinct(std::index_sequence<I...>) {
  for (std::size_t a = 0; a < action_count; ++a) {
    for (std::size_t b = a + 1; b < action_count; ++b) {
      if (all_names[a] == all_names[b]) return false;
    }
  }
  return true;
}
// build_action returns the first match, so a repeated name would make the later action
// unreachable; the build stops instead.
static_assert(distinct(std::make_index_sequence<action_count>()), "two actions share a name");

// Turns a run-time index into a type by testing it against every I. For example, index 1 assigns
// launcher::SelectNext. An index outside the variant would leave the first alternative, so callers
// keep it below action_count.
template <std::size_t... I>
Action make_at(std::size_t index, std::index_sequence<I...>) {
  Action result;
  ((index == I ? (void)(result = std::variant_alternative_t<I, Action>{}) : (void)0), ...);
  return result;
}

}  // namespace

std::string_view action_name(const Action& action) { return all_names[action.index()]; }

const std::array<std::string_view, action_count>& action_names() { return all_names; }

std::optional<Action> build_action(std::string_view name, boost::json::value data) {
  // Actions carry no data: whatever came with the name goes unread.
  (void)data;
  for (std::size_t i = 0; i < action_count; ++i) {
    if (all_names[i] == name) return make_at(i, std::make_index_sequence<action_count>());
  }
  return std::nullopt;
}

std::optional<text_field::Action> as_text_field_action(const Action& action) {
  return std::visit(
      [](const auto& value) -> std::optional<text_field::Action> {
        using T = std::decay_t<decltype(value)>;
        // Decided per type at compile time, so a type added to text_field::Action is converted
        // without a change here.
        if constexpr (std::is_constructible_v<text_field::Action, T>) {
          return text_field::Action(value);
        } else {
          return std::nullopt;
        }
      },
      action);
}

}  // namespace olvane_launcher
