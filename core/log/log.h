#pragma once
// Log records by target. A target is the module path that writes the record
// ("launcher_core::store", "olvane_launcher::account"); the launcher's start
// decides the sinks and which levels pass for each target.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <spdlog/spdlog.h>

namespace launcher_core::log {

// The logger of one target, made on first use with the shared sinks and the
// level that the current filter gives the target.
std::shared_ptr<spdlog::logger> target(std::string_view name);

// Sets the sinks and the level filter for every target, made or still to be
// made. The filter maps a target name to its level.
void configure(std::vector<spdlog::sink_ptr> sinks,
               std::function<spdlog::level::level_enum(std::string_view)> filter);

// A level for every target: levels for target prefixes, and a fallback for
// targets that no prefix covers. A prefix covers the target of that name and
// the targets below it ("olvane_launcher" covers "olvane_launcher::account",
// not "olvane_launcherx"); the longest covering prefix wins.
struct LevelFilter {
  spdlog::level::level_enum fallback = spdlog::level::info;
  std::vector<std::pair<std::string, spdlog::level::level_enum>> targets;
  // The words of the text that were not understood and were skipped.
  std::vector<std::string> ignored;

  spdlog::level::level_enum level_for(std::string_view target) const;
};

// One level word, in any letter case: trace, debug, info, warn (or warning),
// error, critical, off. Nothing for any other word.
std::optional<spdlog::level::level_enum> parse_level(std::string_view word);

// Reads a filter text: directives separated by commas, each a level ("warn")
// that sets the fallback, or a target, "=" and a level
// ("olvane_launcher::account=debug"). Blanks around words are ignored. A
// directive that does not read is skipped and kept in `ignored`, so a typo
// never turns logging off; an empty text gives the fallback info.
LevelFilter parse_level_filter(std::string_view text);

}  // namespace launcher_core::log
