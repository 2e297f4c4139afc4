#pragma once
// The selected game's file in the data folder (selected-game) and the
// target of a move of the selection by an offset. No Qt.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace olvane_launcher {

// The content of selected-game in `data_folder`: the whole file when it is at
// most 4 KiB of UTF-8, untrimmed; none when missing, longer or not UTF-8.
std::optional<std::string> read_selected_game(const std::filesystem::path& data_folder);

// Writes the id as the whole content of selected-game (created or truncated
// in place); false when that failed.
bool write_selected_game(const std::filesystem::path& data_folder, const std::string& id);

// The target position of select_by over `ids` (catalog order): the index of
// the first id equal to `selected` (0 when none), plus `offset`, clamped to
// the list. None for an empty list.
std::optional<std::size_t> select_by_target(const std::vector<std::string>& ids,
                                            const std::optional<std::string>& selected, int offset);

}  // namespace olvane_launcher
