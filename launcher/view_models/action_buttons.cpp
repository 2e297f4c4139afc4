/*
 * Turns a GameRow into the buttons and the status text of its detail. The running flag sits beside
 * the status and is tested first; after that std::visit or std::get_if picks by the status held.
 * primary_button and secondary_buttons choose what can be done, and place_button then gives a
 * chosen button its id, its tab position and its look. No function keeps state between calls, so a
 * changed row shows once its buttons are built again.
 */
#include "launcher/view_models/action_buttons.h"

#include <algorithm>
#include <type_traits>

#include <fmt/format.h>

#include "core/common/format_size.h"
#include "core/common/overloaded.h"
#include "core/installer/install_progress.h"

namespace olvane_launcher {

using launcher_core::Overloaded;

std::optional<ActionButton> primary_button(const GameRow& row) {
  // The action is filled in although the button is inert; button_look_kind tests inert first, so
  // it never gets a pressable look.
  if (row.running) return ActionButton{"Playing", true, LibraryAction::Play};
  // The lambdas name their return type because std::visit needs one common type, and std::nullopt
  // and ActionButton would otherwise differ. A status without a lambda here does not compile.
  return std::visit(Overloaded{
                        [](const GameStatus::Web&) -> std::optional<ActionButton> {
                          return ActionButton{"Play", false, LibraryAction::Play};
                        },
                        [](const GameStatus::Unknown&) -> std::optional<ActionButton> { return std::nullopt; },
                        [](const GameStatus::Message&) -> std::optional<ActionButton> { return std::nullopt; },
                        [](const GameStatus::Available&) -> std::optional<ActionButton> {
                          return ActionButton{"Install", false, LibraryAction::Install};
                        },
                        [](const GameStatus::Busy& busy) -> std::optional<ActionButton> {
                          // An uninstall gets no Cancel; with no button at all, game_detail shows
                          // the status text as a pill.
                          if (busy.kind == JobKind::Uninstall) return std::nullopt;
                          return ActionButton{"Cancel", false, LibraryAction::Cancel};
                        },
                        [](const GameStatus::Installed& installed) -> std::optional<ActionButton> {
                          // With an update pending, Update takes the primary place and Play moves
                          // to the secondary row as "Play this version".
                          if (installed.update) return ActionButton{"Update", false, LibraryAction::Update};
                          return ActionButton{"Play", false, LibraryAction::Play};
                        },
                        [](const GameStatus::Access&) -> std::optional<ActionButton> { return std::nullopt; },
                    },
                    row.status.value);
}

std::vector<ActionButton> secondary_buttons(const GameRow& row, std::span<const LibraryAction> block_actions) {
  std::vector<ActionButton> candidates;
  // A running game fails this test and the next one, so it can be neither repaired nor uninstalled
  // while it plays.
  if (auto* installed = std::get_if<GameStatus::Installed>(&row.status.value); installed && !row.running) {
    if (installed->update) candidates.push_back({"Play this version", false, LibraryAction::Play});
    candidates.push_back({"Repair", false, LibraryAction::Repair});
    candidates.push_back({"Uninstall", false, LibraryAction::Uninstall});
  } else if (auto* access = std::get_if<GameStatus::Access>(&row.status.value);
             access && !access->checking && access->installed && !row.running) {
    // A locked game that is still on disk can be removed, but not played or repaired from here.
    candidates.push_back({"Uninstall", false, LibraryAction::Uninstall});
  }
  if (row.website) candidates.push_back({"Visit website", false, LibraryAction::Website});
  // Filtering comes last and keeps the order of what remains. For a block that already shows
  // Website, "Visit website" is dropped here; with the default empty span nothing is.
  std::erase_if(candidates, [&](const ActionButton& button) {
    return std::find(block_actions.begin(), block_actions.end(), button.action) != block_actions.end();
  });
  return candidates;
}

std::string button_id(const ActionButton& button, bool primary) {
  // The id is built from the row and the action, not the label, so a reworded label keeps its id.
  // Two buttons with the same action in one row would share an id.
  return fmt::format("{}-{}", primary ? "primary" : "secondary", library_action_name(button.action));
}

ButtonLookKind button_look_kind(const ActionButton& button, int position, bool primary) {
  if (button.inert) return ButtonLookKind::Inert;
  if (!primary) return ButtonLookKind::Secondary;
  // Of two block buttons placed as primary, the one at position 1 is Accent and the one at 2 is
  // Quiet. A lone Cancel at position 1 is Quiet too.
  if (position == 1 && button.action != LibraryAction::Cancel) return ButtonLookKind::Accent;
  return ButtonLookKind::Quiet;
}

ButtonLook button_look(ButtonLookKind kind) {
  constexpr Rgba white_64 = with_alpha(Palette::white, 64);
  ButtonLook look;
  look.kind = kind;
  // The detail's primary row: wide buttons in the large bold type.
  const auto large = [&look](float padding_vertical, float padding_horizontal) {
    look.min_width = 200;
    look.padding_vertical = padding_vertical;
    look.padding_horizontal = padding_horizontal;
    look.font_px = 18;
    look.weight = 700;
  };
  switch (kind) {
    case ButtonLookKind::Inert:
      look.focusable = false;
      look.pointer = false;
      // The padding is 2 px larger on each side than in the other large looks (15 against 13, 32
      // against 30); this look is not focusable and so has no 2 px focus ring.
      large(15, 32);
      look.text = look.hover_text = Palette::positive;
      look.background = look.hover_background = Palette::dark_glass;
      look.border = look.hover_border = Palette::transparent;
      break;
    case ButtonLookKind::Accent:
      large(13, 30);
      look.text = look.hover_text = Palette::on_accent;
      look.background = Palette::accent;
      look.hover_background = Palette::accent_hover;
      look.border = look.hover_border = Palette::transparent;
      break;
    case ButtonLookKind::Quiet:
      large(13, 30);
      look.text = look.hover_text = Palette::text;
      look.background = Palette::dark_glass;
      look.hover_background = Palette::rule;
      look.border_width = 1;
      look.border = white_64;
      look.hover_border = with_alpha(Palette::white, 102);
      break;
    case ButtonLookKind::Secondary:
      // Does not call large(), so min_width stays 0 and the button is as wide as its label needs.
      look.padding_vertical = 6;
      look.padding_horizontal = 14;
      look.font_px = 13;
      look.weight = 600;
      look.text = Palette::body;
      look.hover_text = Palette::text;
      look.background = with_alpha(Palette::page, 102);
      look.hover_background = with_alpha(Palette::white, 26);
      look.border_width = 1;
      look.border = with_alpha(Palette::white, 51);
      look.hover_border = with_alpha(Palette::white, 89);
      break;
  }
  return look;
}

PlacedButton place_button(ActionButton button, int position, bool primary) {
  PlacedButton placed;
  placed.id = button_id(button, primary);
  placed.look = button_look(button_look_kind(button, position, primary));
  placed.position = position;
  placed.primary = primary;
  // The move comes last because button_id and button_look_kind above still read the button.
  placed.button = std::move(button);
  return placed;
}

std::string_view job_verb(JobKind kind) {
  switch (kind) {
    case JobKind::Install: return "Installing";
    case JobKind::Update: return "Updating";
    case JobKind::Repair: return "Repairing";
    case JobKind::Uninstall: return "Uninstalling";
  }
  // Reached only by a value outside the enumerators. Without a default case, compilers can warn
  // when a new JobKind is not handled above.
  return "Installing";
}

std::string status_line(const GameRow& row) {
  using launcher_core::format_size;
  using launcher_core::InstallStage;
  if (row.running) return "Playing now";
  return std::visit(
      Overloaded{
          [](const GameStatus::Web&) -> std::string { return "Plays in your browser \u00b7 always the latest version"; },
          [](const GameStatus::Unknown&) -> std::string { return "Checking for the latest build\u2026"; },
          [](const GameStatus::Message& message) -> std::string { return message.text; },
          [](const GameStatus::Available& available) -> std::string {
            return fmt::format("Version {} \u00b7 {}", available.version, format_size(available.size));
          },
          [](const GameStatus::Busy& busy) -> std::string {
            const std::string_view verb = job_verb(busy.kind);
            // A job that has not reported yet reads the same as one in the Preparing stage, and
            // the test keeps the lines below from reading an empty progress.
            if (!busy.progress || busy.progress->stage == InstallStage::Preparing)
              return fmt::format("{}: preparing\u2026", verb);
            if (busy.progress->stage == InstallStage::Finishing) return fmt::format("{}: finishing\u2026", verb);
            // Byte counts are preferred. With bytes_total at 0 the line falls back to files, such
            // as "Repairing: checking files (3 of 10)".
            if (busy.progress->bytes_total > 0)
              return fmt::format("{}: {} of {}", verb, format_size(busy.progress->bytes_done),
                                 format_size(busy.progress->bytes_total));
            return fmt::format("{}: checking files ({} of {})", verb, busy.progress->files_done,
                               busy.progress->files_total);
          },
          [](const GameStatus::Installed& installed) -> std::string {
            // update holds a pair: first is the new version, second the download size in bytes.
            if (installed.update)
              return fmt::format("Version {} installed \u00b7 {} is available ({} to download)", installed.version,
                                 installed.update->first, format_size(installed.update->second));
            return fmt::format("Version {} \u00b7 {}", installed.version,
                               installed.up_to_date ? "up to date" : "installed");
          },
          [](const GameStatus::Access& access) -> std::string { return access.text; },
      },
      row.status.value);
}

}  // namespace olvane_launcher
