/*
 * Builds the whole library page from the rows, the selected id and the viewport width.
 * library_page_model makes one card per row and passes the selected row to game_detail, which
 * combines the waitlist block or primary button with the secondary row, progress and paragraphs.
 * The buttons and the status text come from action_buttons; captions, percentages and card sizes
 * are worked out here. The results own their strings, so the model does not depend on the rows
 * once it is built.
 */
#include "launcher/view_models/library_page.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "core/common/overloaded.h"

namespace olvane_launcher {

namespace {

using launcher_core::InstallStage;
using launcher_core::InstallProgress;
using Status = account::WaitlistPlace::Status;

}  // namespace

std::string group_digits(std::uint64_t number) {
  const std::string digits = std::to_string(number);
  std::string grouped;
  // Room for the digits and at least as many commas as can be needed, so the loop does not
  // reallocate.
  grouped.reserve(digits.size() + digits.size() / 3);
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes where the digits left are a multiple of three: for 1234567 that is before i = 1
    // (6 left) and i = 4 (3 left). i > 0 keeps 123456 from starting with a comma.
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped.push_back(',');
    grouped.push_back(digits[i]);
  }
  return grouped;
}

// The pieces are views into the caller's text and are valid only as long as it is; game_detail
// copies them into strings.
std::vector<std::string_view> description_paragraphs(std::string_view description) {
  std::vector<std::string_view> paragraphs;
  while (true) {
    const std::size_t end = description.find("\n\n");
    // When no break is left, end is npos and substr takes the whole rest, so the last paragraph is
    // stored before the loop stops.
    const std::string_view piece = description.substr(0, end);
    if (!piece.empty()) paragraphs.push_back(piece);
    if (end == std::string_view::npos) break;
    description.remove_prefix(end + 2);
  }
  return paragraphs;
}

float progress_fraction(const std::optional<InstallProgress>& progress) {
  if (!progress) return 0.0f;
  // Tested before the counts, so the bar is full while finishing even if the counts fall short of
  // their totals.
  if (progress->stage == InstallStage::Finishing) return 1.0f;
  // A total of 0 is skipped rather than divided by, and the file counts are tried next.
  if (progress->bytes_total > 0)
    return std::min(static_cast<float>(progress->bytes_done) / static_cast<float>(progress->bytes_total), 1.0f);
  if (progress->files_total > 0)
    return std::min(static_cast<float>(progress->files_done) / static_cast<float>(progress->files_total), 1.0f);
  return 0.0f;
}

// A fraction of 0.996 already shows as "100%", and 0.125 shows as "13%".
std::string progress_percent(float fraction) {
  // std::round rounds half away from zero.
  return fmt::format("{}%", static_cast<int>(std::round(fraction * 100.0f)));
}

CardSize card_size(std::size_t count, float viewport_width) {
  // An empty library is sized as if it had one game, which avoids dividing by zero.
  const float n = static_cast<float>(std::max<std::size_t>(count, 1));
  // Four cards in a viewport of 1000 leave 1000 - 96 - 3 * 14 = 862, so each is 215.5 wide.
  float width = ((n - 1.0f) * -Metrics::shelf_gap + (viewport_width - 2 * Metrics::page_margin)) / n;
  // At the minimum width, many cards together can be wider than the viewport.
  width = std::min(Metrics::card_max_width, std::max(Metrics::card_min_width, width));
  return CardSize{width, width * Metrics::cover_aspect};
}

Caption card_caption(const GameRow& row) {
  if (row.running) return {"Playing", Palette::positive};
  if (auto* access = std::get_if<GameStatus::Access>(&row.status.value)) {
    if (access->checking) return {"Checking\u2026", Palette::muted};
    // The place is read only for Waiting; a locked game with any other standing, or none, shows
    // "Not available".
    if (access->waitlist && access->waitlist->status == Status::Waiting)
      return {"Waitlist #" + group_digits(access->waitlist->place), Palette::accent};
    return {"Not available", Palette::muted};
  }
  // Every state by name: a state added to GameStatus fails to compile here
  // until its card has a caption.
  return std::visit(
      launcher_core::Overloaded{
          [](const GameStatus::Web&) -> Caption { return {"Plays in your browser", Palette::muted}; },
          [](const GameStatus::Unknown&) -> Caption { return {"", Palette::muted}; },
          [](const GameStatus::Message&) -> Caption { return {"Not available", Palette::muted}; },
          [](const GameStatus::Available&) -> Caption { return {"Not installed", Palette::muted}; },
          [](const GameStatus::Busy& busy) -> Caption {
            return {progress_percent(progress_fraction(busy.progress)), Palette::accent};
          },
          [](const GameStatus::Installed& installed) -> Caption {
            if (installed.update) return {"Update available", Palette::accent};
            return {"Installed", Palette::muted};
          },
          // Handled above, before any other state.
          [](const GameStatus::Access&) -> Caption { return {"Not available", Palette::muted}; },
      },
      row.status.value);
}

std::optional<WaitlistBlock> waitlist_block(const GameRow& row) {
  auto* access = std::get_if<GameStatus::Access>(&row.status.value);
  if (access == nullptr || access->checking) return std::nullopt;
  // Without an offer, a waitlist or a website the block would have no button, so game_detail falls
  // through to the pill with the same access text.
  if (!row.offer_label && !row.has_waitlist && !row.website) return std::nullopt;
  WaitlistBlock block;
  // In this branch a website gets no button in the block, so it stays in the secondary row.
  if (row.offer_label || row.has_waitlist) {
    const std::optional<account::WaitlistPlace>& place = access->waitlist;
    if (place && place->status == Status::Waiting) {
      block.big_text = "#" + group_digits(place->place);
      block.line = fmt::format("in line for the beta \u00b7 {} waiting", group_digits(place->of));
    } else if (place && place->status == Status::NotJoined) {
      block.line = "You're not on the waitlist yet";
    } else {
      block.line = access->text;
    }
    if (row.offer_label) block.buttons.push_back({*row.offer_label, false, LibraryAction::Offer});
    if (row.has_waitlist) {
      // Only a place known to be NotJoined gives "Join the waitlist"; a missing place or any other
      // status counts as joined.
      const bool joined = !(place && place->status == Status::NotJoined);
      block.buttons.push_back({joined ? "Move up the waitlist" : "Join the waitlist", false, LibraryAction::Waitlist});
    }
  } else {
    block.line = access->text;
    block.buttons.push_back({"Visit website", false, LibraryAction::Website});
  }
  return block;
}

DetailModel game_detail(const GameRow& row) {
  DetailModel detail;
  detail.id = row.id;
  detail.name = row.name;
  detail.tagline = row.tagline;
  detail.cover = row.cover ? std::optional<std::string>(row.cover->sha256) : std::nullopt;
  detail.status_text = status_line(row);
  detail.notice = row.notice;

  std::vector<LibraryAction> block_actions;
  // The block is tried before primary_button, so a row that has a block never gets a primary
  // button as well.
  detail.block = waitlist_block(row);
  if (detail.block) {
    detail.status_kind = StatusRowKind::Waitlist;
    int position = 1;
    for (const ActionButton& button : detail.block->buttons) {
      // The collected actions are passed to secondary_buttons, so that no action is offered twice.
      block_actions.push_back(button.action);
      detail.block_buttons.push_back(place_button(button, position++, true));
    }
  } else if (std::optional<ActionButton> primary = primary_button(row)) {
    detail.status_kind = StatusRowKind::Primary;
    detail.primary = place_button(std::move(*primary), 1, true);
  } else {
    detail.status_kind = StatusRowKind::Pill;
  }

  // Tab positions go on after the first row: from 2 beside a lone primary button or a pill, and
  // from 4 after a block of two buttons.
  int position = detail.block ? static_cast<int>(detail.block->buttons.size()) + 2 : 2;
  for (ActionButton& button : secondary_buttons(row, block_actions))
    detail.secondary.push_back(place_button(std::move(button), position++, false));

  if (auto* busy = std::get_if<GameStatus::Busy>(&row.status.value)) {
    detail.busy = true;
    // Before the first report this is 0, so the bar shows empty rather than not at all.
    detail.progress = progress_fraction(busy->progress);
  }
  for (std::string_view paragraph : description_paragraphs(row.description)) detail.paragraphs.emplace_back(paragraph);
  return detail;
}

PageModel library_page_model(const std::vector<GameRow>& rows, const std::optional<std::string>& selected_game,
                             float viewport_width) {
  PageModel page;
  page.count = rows.size();
  page.count_text = std::to_string(rows.size());
  page.card = card_size(rows.size(), viewport_width);
  page.cards.reserve(rows.size());
  // Points into rows, which does not change during the call. It stays null when nothing is
  // selected or the id matches no row, and the page then has no detail.
  const GameRow* selected = nullptr;
  for (const GameRow& row : rows) {
    CardModel card;
    card.id = row.id;
    card.name = row.name;
    if (row.cover) card.cover = row.cover->sha256;
    card.caption = card_caption(row);
    card.selected = selected_game && row.id == *selected_game;
    // If two rows shared an id, both cards would be marked, but the first one supplies the detail.
    if (card.selected && selected == nullptr) selected = &row;
    page.cards.push_back(std::move(card));
  }
  if (selected != nullptr) page.detail = game_detail(*selected);
  return page;
}

}  // namespace olvane_launcher
