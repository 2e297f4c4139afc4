/*
 * Turns a filter text and a colour style into a level lookup and one console sink, and hands both
 * to launcher_core::log::configure. The environment variant only reads the two variables and
 * passes them on. Filter words that did not parse are returned instead of logged, because the new
 * logger is not installed yet while the text is being read; the caller hands them to
 * warn_ignored_filter_words afterwards.
 */
#include "launcher/shell/logging.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/ansicolor_sink.h>

#include "core/log/log.h"

namespace olvane_launcher {
namespace {

// A variable that is set but empty gives an empty view, not nullopt, so the "info" default is not
// used for it.
std::optional<std::string_view> variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string_view(value);
}

spdlog::color_mode color_mode(LogStyle style) {
  switch (style) {
    case LogStyle::always:
      return spdlog::color_mode::always;
    case LogStyle::never:
      return spdlog::color_mode::never;
    case LogStyle::automatic:
      break;
  }
  return spdlog::color_mode::automatic;
}

}  // namespace

LogStyle parse_log_style(std::optional<std::string_view> value) {
  if (value == "always") return LogStyle::always;
  if (value == "never") return LogStyle::never;
  return LogStyle::automatic;
}

std::vector<std::string> set_up_logging(std::optional<std::string_view> filter_text, LogStyle style, std::FILE* out) {
  auto sink = std::make_shared<spdlog::sinks::ansicolor_sink<spdlog::details::console_mutex>>(out, color_mode(style));
  // [2026-12-21T07:33:14.123Z info olvane_launcher] message
  sink->set_formatter(std::make_unique<spdlog::pattern_formatter>("[%Y-%m-%dT%H:%M:%S.%eZ %^%l%$ %n] %v",
                                                                  spdlog::pattern_time_type::utc));
  launcher_core::log::LevelFilter filter = launcher_core::log::parse_level_filter(filter_text.value_or("info"));
  // Taken out before the lambda moves the filter away; afterwards the list would be read from a
  // moved-from object.
  auto ignored = std::move(filter.ignored);
  launcher_core::log::configure({sink}, [filter = std::move(filter)](std::string_view target) {
    return filter.level_for(target);
  });
  return ignored;
}

std::vector<std::string> set_up_logging_from_environment() {
  return set_up_logging(variable(log_filter_variable), parse_log_style(variable(log_style_variable)), stderr);
}

void warn_ignored_filter_words(const std::vector<std::string>& ignored) {
  for (const std::string& word : ignored) {
    launcher_core::log::target("olvane_launcher")->warn("{}: skipping \"{}\", which is not a level", log_filter_variable, word);
  }
}

}  // namespace olvane_launcher
