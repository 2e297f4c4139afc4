#pragma once
// The launcher's logger: records with a level, a target and a message,
// written to standard error.
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace olvane_launcher {

// The environment variable with the level filter ("info" when unset), e.g.
// "warn" or "info,olvane_launcher::account=debug".
inline constexpr char log_filter_variable[] = "OLVANE_LOG";
// The environment variable with the colour style: exactly "always" or
// "never"; anything else, or no variable, lets the terminal decide.
inline constexpr char log_style_variable[] = "OLVANE_LOG_STYLE";

enum class LogStyle { automatic, always, never };

// "always" and "never" exactly, letter case included; everything else is
// automatic.
LogStyle parse_log_style(std::optional<std::string_view> value);

// Installs the process-wide logger writing to `out` with the given filter
// text (nothing: "info") and style. Returns the directives of the filter text
// that did not read and were skipped (see warn_ignored_filter_words).
std::vector<std::string> set_up_logging(std::optional<std::string_view> filter, LogStyle style, std::FILE* out);

// The same from the two environment variables, writing to standard error.
std::vector<std::string> set_up_logging_from_environment();

// Logs one Warn record, target olvane_launcher, for each skipped directive.
void warn_ignored_filter_words(const std::vector<std::string>& ignored);

}  // namespace olvane_launcher
