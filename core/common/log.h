#pragma once
// Log records by target. A target is the module path that writes the record
// ("launcher_core::store", "olvane_launcher::account"); the launcher's start
// decides the sinks and which levels pass for each target.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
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

}  // namespace launcher_core::log
