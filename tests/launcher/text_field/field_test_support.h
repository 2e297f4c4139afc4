#pragma once

// Test support for the text field: a fake clipboard, and a compact notation
// for a field's text and selection in test tables:
//   "ab|c"    the cursor at 2
//   "a[bc>"   the selection 1..3, active end at its end
//   "a<bc]"   the selection 1..3, active end at its start (reversed)
// The marker characters never occur in the texts under test.

#include <optional>
#include <string>
#include <string_view>

#include "launcher/text_field/text_field.h"

namespace olvane_launcher::testing {

struct NotedState {
  std::string content;
  ByteRange selection;
  bool reversed = false;
};

inline NotedState parse_notation(std::string_view noted) {
  NotedState state;
  for (const char c : noted) {
    const std::size_t here = state.content.size();
    switch (c) {
      case '|':
        state.selection = {here, here};
        break;
      case '[':
        state.selection.start = here;
        break;
      case '<':
        state.selection.start = here;
        state.reversed = true;
        break;
      case ']':
      case '>':
        state.selection.end = here;
        break;
      default:
        state.content += c;
    }
  }
  return state;
}

inline std::string notation(const TextField& field) {
  const std::string& text = field.content();
  const ByteRange s = field.selected_range();
  if (s.empty()) {
    return text.substr(0, s.start) + "|" + text.substr(s.start);
  }
  const bool reversed = field.selection_reversed();
  return text.substr(0, s.start) + (reversed ? "<" : "[") + text.substr(s.start, s.end - s.start) +
         (reversed ? "]" : ">") + text.substr(s.end);
}

// Puts a field into the noted state through its public operations.
inline void set_state(TextField& field, std::string_view noted) {
  const NotedState state = parse_notation(noted);
  field.clear();
  field.replace_text_in_range(std::nullopt, state.content);
  // From a cursor at the anchor, select_to the active end: a reversed state
  // flips the direction on the way.
  const std::size_t anchor = state.reversed ? state.selection.end : state.selection.start;
  const std::size_t active = state.reversed ? state.selection.start : state.selection.end;
  field.move_to(anchor);
  if (active != anchor) field.select_to(active);
}

struct FakeClipboard : Clipboard {
  std::optional<std::string> text;
  int writes = 0;
  std::optional<std::string> read_text() override { return text; }
  void write_text(std::string_view t) override {
    text = std::string(t);
    ++writes;
  }
};

}  // namespace olvane_launcher::testing
