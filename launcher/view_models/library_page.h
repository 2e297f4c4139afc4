#pragma once
// The library page as plain data: the selected game's detail (title,
// tagline, status row, progress, notice, secondary buttons, paragraphs) over
// the shelf of cards sized to the window. The window's QML only lays this
// out; every decision is made here, from a fresh list of rows at each draw.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/library/rows.h"
#include "launcher/view_models/action_buttons.h"
#include "launcher/theme/theme.h"

namespace olvane_launcher {

// 1234567 -> "1,234,567".
std::string group_digits(std::uint64_t number);

// The description's paragraphs: split at every "\n\n", empty pieces left
// out, every other piece as it stands (single line feeds and spaces kept).
std::vector<std::string_view> description_paragraphs(std::string_view description);

// How far a job has come, 0 to 1: 0 before the first report, 1 once
// finishing, else bytes (or, with nothing to fetch, files) done of the
// total. Both fractions are capped at 1, so a file counted twice never
// pushes the bar past its track.
float progress_fraction(const std::optional<launcher_core::InstallProgress>& progress);

// The fraction as the card shows it: "0%" to "100%".
std::string progress_percent(float fraction);

struct CardSize {
  float width = 0;
  float cover_height = 0;
  bool operator==(const CardSize&) const = default;
};

// The width of every card: the viewport less the page's 48 px margins and
// the 14 px gaps, shared by the games, kept between 150 and 236; the cover
// is 9/16 of it.
CardSize card_size(std::size_t count, float viewport_width);

struct Caption {
  std::string text;
  Rgba colour;
  bool operator==(const Caption&) const = default;
};

Caption card_caption(const GameRow& row);

// The standing on a locked game's waitlist, in place of the primary row.
struct WaitlistBlock {
  std::optional<std::string> big_text;  // "#1,234"
  std::string line;
  std::vector<ActionButton> buttons;  // drawn in the primary look, positions 1, 2, ...
  bool operator==(const WaitlistBlock&) const = default;
};

// Shown for a locked game (not while checking) with an offer, a waitlist or
// a website.
std::optional<WaitlistBlock> waitlist_block(const GameRow& row);

enum class StatusRowKind { Waitlist, Primary, Pill };

struct CardModel {
  std::string id;  // the game id; the card's element id is "game-" + id
  std::string name;
  std::optional<std::string> cover;  // SHA-256
  Caption caption;
  bool selected = false;
  bool operator==(const CardModel&) const = default;
};

struct DetailModel {
  std::string id;
  std::string name;
  std::string tagline;  // shown only when not empty
  std::optional<std::string> cover;
  StatusRowKind status_kind = StatusRowKind::Pill;
  std::optional<WaitlistBlock> block;
  std::vector<PlacedButton> block_buttons;   // the block's buttons as placed
  std::optional<PlacedButton> primary;        // the primary row's button
  std::string status_text;                    // beside the button or in the pill
  bool busy = false;                          // the progress bar shows
  float progress = 0;                         // its fill, 0 to 1
  std::optional<std::string> notice;
  std::vector<PlacedButton> secondary;
  std::vector<std::string> paragraphs;
  bool operator==(const DetailModel&) const = default;
};

struct PageModel {
  // None: the "No games yet." page (no rows, or no row is selected).
  std::optional<DetailModel> detail;
  std::vector<CardModel> cards;
  std::size_t count = 0;
  std::string count_text;  // the count as a plain decimal
  CardSize card;
  bool operator==(const PageModel&) const = default;
};

DetailModel game_detail(const GameRow& row);

PageModel library_page_model(const std::vector<GameRow>& rows, const std::optional<std::string>& selected_game,
                             float viewport_width);

}  // namespace olvane_launcher
