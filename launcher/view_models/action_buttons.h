#pragma once
// The action buttons of a game's detail and its status line: which buttons
// each state of a game gets, in which order, with which action and in which
// look, and the one-line status text beside them.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/library/rows.h"
#include "launcher/theme/theme.h"

namespace olvane_launcher {

// One button as the page describes it. An inert button is a label that
// cannot be pressed ("Playing").
struct ActionButton {
  std::string label;
  bool inert = false;
  LibraryAction action = LibraryAction::Play;
  bool operator==(const ActionButton&) const = default;
};

// The button beside the status line, or none: no button while nothing can
// be done (unknown, not available, locked, uninstalling).
std::optional<ActionButton> primary_button(const GameRow& row);

// The buttons of the secondary row, in order, leaving out every action that
// the waitlist block already shows.
std::vector<ActionButton> secondary_buttons(const GameRow& row, std::span<const LibraryAction> block_actions = {});

// "primary-Install", "secondary-Website": the element id of a button.
std::string button_id(const ActionButton& button, bool primary);

enum class ButtonLookKind { Inert, Accent, Quiet, Secondary };

// Accent only for the first primary button that is not Cancel; quiet for
// the other primary ones.
ButtonLookKind button_look_kind(const ActionButton& button, int position, bool primary);

// Everything the window needs to draw one button. Sizes are logical pixels;
// borders are drawn inside the box the padding is measured from.
struct ButtonLook {
  ButtonLookKind kind = ButtonLookKind::Secondary;
  bool focusable = true;  // a Tab stop with the 2 px ring of the button base
  bool pointer = true;    // pointing-hand cursor, hover look, click handler
  float min_width = 0;
  float padding_vertical = 0;
  float padding_horizontal = 0;
  float font_px = 13;
  int weight = 600;
  Rgba text;
  Rgba background;
  float border_width = 0;  // the look's own border, 0 for none
  Rgba border;
  Rgba hover_text;
  Rgba hover_background;
  Rgba hover_border;
  bool operator==(const ButtonLook&) const = default;
};

ButtonLook button_look(ButtonLookKind kind);

// A button as the page places it.
struct PlacedButton {
  ActionButton button;
  std::string id;
  int position = 1;  // tab position, from 1
  bool primary = false;
  ButtonLook look;
  bool operator==(const PlacedButton&) const = default;
};

PlacedButton place_button(ActionButton button, int position, bool primary);

// "Installing", "Updating", "Repairing", "Uninstalling".
std::string_view job_verb(JobKind kind);

// The status text of a game.
std::string status_line(const GameRow& row);

}  // namespace olvane_launcher
