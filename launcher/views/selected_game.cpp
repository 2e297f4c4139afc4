/*
 * Keeps the selected game's id as the bare content of one small file, and works out where a
 * selection move lands. The move is pure arithmetic on the ids passed in and touches no file.
 */
#include "launcher/views/selected_game.h"

#include <algorithm>
#include <fstream>
#include <limits>

#include "core/unicode/unicode.h"
#include "platform/whole_file.h"

namespace olvane_launcher {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t selected_game_limit = 4096;
constexpr char selected_game_file[] = "selected-game";

}  // namespace

std::optional<std::string> read_selected_game(const fs::path& data_folder) {
  std::string text;
  // A true result means failure here, hence also the negation in write_selected_game.
  if (platform::read_whole_file(data_folder / selected_game_file, text, selected_game_limit)) return std::nullopt;
  if (!launcher_core::unicode::is_valid_utf8(text)) return std::nullopt;
  return text;
}

bool write_selected_game(const fs::path& data_folder, const std::string& id) {
  return !platform::write_whole_file(data_folder / selected_game_file, id);
}

std::optional<std::size_t> select_by_target(const std::vector<std::string>& ids,
                                            const std::optional<std::string>& selected, int offset) {
  if (ids.empty()) return std::nullopt;
  // Stays 0 when nothing is selected or the id has left the list, so an offset of +1 then gives
  // index 1.
  std::size_t current = 0;
  if (selected) {
    auto at = std::find(ids.begin(), ids.end(), *selected);
    if (at != ids.end()) current = static_cast<std::size_t>(at - ids.begin());
  }
  // In 64-bit signed arithmetic: no index or offset of int range overflows.
  const long long target = static_cast<long long>(current) + offset;
  const long long last = static_cast<long long>(ids.size()) - 1;
  // With 3 ids, +1 from index 2 stays at 2, and -1 from 0 stays at 0.
  return static_cast<std::size_t>(std::clamp(target, 0LL, last));
}

}  // namespace olvane_launcher
