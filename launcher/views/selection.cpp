// The selected game, its file, and the window's own actions.
#include <algorithm>
#include <fstream>
#include <limits>

#include <QQuickWindow>

#include "core/unicode/unicode.h"
#include "launcher/views/library_view.h"
#include "platform/whole_file.h"

namespace olvane_launcher {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t selected_game_limit = 4096;
constexpr char selected_game_file[] = "selected-game";

}  // namespace

// The file's bytes come back unchanged, so a trailing newline stays part of the id and such an id
// would match no game. read_whole_file's result is true on failure, hence the early exit on it.
std::optional<std::string> read_selected_game(const fs::path& data_folder) {
  std::string text;
  if (platform::read_whole_file(data_folder / selected_game_file, text, selected_game_limit)) return std::nullopt;
  if (!launcher_core::unicode::is_valid_utf8(text)) return std::nullopt;
  return text;
}

bool write_selected_game(const fs::path& data_folder, const std::string& id) {
  // The platform call reports failure as true, so the negation turns it into success.
  return !platform::write_whole_file(data_folder / selected_game_file, id);
}

// With ids a, b, c and b selected, +1 gives 1 + 1 = 2, which is c; +1 again gives 3, clamped back
// to 2. An unknown or absent selection counts as index 0, so +1 from there lands on index 1.
std::optional<std::size_t> select_by_target(const std::vector<std::string>& ids,
                                            const std::optional<std::string>& selected, int offset) {
  if (ids.empty()) return std::nullopt;
  std::size_t current = 0;
  if (selected) {
    auto at = std::find(ids.begin(), ids.end(), *selected);
    if (at != ids.end()) current = static_cast<std::size_t>(at - ids.begin());
  }
  // In 64-bit signed arithmetic: no index or offset of int range overflows.
  const long long target = static_cast<long long>(current) + offset;
  // The empty list has already returned, so this is at least 0 and clamp's lower bound never
  // exceeds its upper one.
  const long long last = static_cast<long long>(ids.size()) - 1;
  return static_cast<std::size_t>(std::clamp(target, 0LL, last));
}

void LibraryView::select_game(const std::string& id) {
  selected_game = id;
  // A failed write keeps the selection in memory; the next change tries again.
  (void)write_selected_game(shared.data_folder, id);
  notify();
}

// At either end the clamped target is the current game, which is selected, written and scrolled to
// again.
void LibraryView::select_by(int offset) {
  std::vector<std::string> ids;
  if (shared.library) {
    for (GameRow& row : game_rows(*shared.library)) ids.push_back(std::move(row.id));
  }
  std::optional<std::size_t> target = select_by_target(ids, selected_game, offset);
  if (!target) return;
  select_game(ids[*target]);
  shelf_scroll->scroll_to_item(static_cast<int>(*target));
}

// True means the action was one of this view's own, even if it changed nothing; false leaves it
// unhandled.
bool LibraryView::on_action(const Action& action) {
  if (std::holds_alternative<launcher::SelectPrevious>(action)) {
    select_by(-1);
  } else if (std::holds_alternative<launcher::SelectNext>(action)) {
    select_by(+1);
  } else if (std::holds_alternative<launcher::FocusNext>(action) ||
             std::holds_alternative<launcher::FocusPrevious>(action)) {
    (void)move_focus(window_, std::holds_alternative<launcher::FocusNext>(action));
    // Also when nothing could take the focus.
    focus_rings = true;
    notify();
  } else if (std::holds_alternative<launcher::Minimize>(action)) {
    window_.showMinimized();
  } else if (std::holds_alternative<launcher::CloseWindow>(action)) {
    window_.close();
  } else {
    return false;
  }
  return true;
}

void LibraryView::clear_focus_rings() {
  // Without this check each mouse press would queue a render.
  if (!focus_rings) return;
  focus_rings = false;
  notify();
}

}  // namespace olvane_launcher
