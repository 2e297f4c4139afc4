/*
 * Keeps one process-wide table of loggers by name and reads the text form of level settings.
 * target and configure share the registry under its mutex: the first makes a logger from the
 * current sinks and filter, the second replaces both and applies them to the loggers already made,
 * so a pointer handed out earlier follows the new settings. Apart from that, parse_level_filter
 * turns a text into a LevelFilter, whose level_for answers the question configure's filter is
 * asked.
 */
#include "core/log/log.h"

#include <cctype>
#include <map>
#include <mutex>
#include <vector>

#include <spdlog/sinks/stdout_sinks.h>

namespace launcher_core::log {
namespace {

struct Registry {
  std::mutex mutex;
  std::vector<spdlog::sink_ptr> sinks;
  std::function<spdlog::level::level_enum(std::string_view)> filter;
  // std::less<> lets find take a string_view without building a string.
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
};

Registry& registry() {
  // Never deleted, so the registry still exists while other static objects are destroyed at exit.
  // Until configure is called, loggers write to stderr at level info.
  static Registry* instance = [] {
    auto* made = new Registry;
    made->sinks.push_back(std::make_shared<spdlog::sinks::stderr_sink_mt>());
    made->filter = [](std::string_view) { return spdlog::level::info; };
    return made;
  }();
  return *instance;
}

}  // namespace

std::shared_ptr<spdlog::logger> target(std::string_view name) {
  Registry& r = registry();
  // Held from lookup to insertion, so two threads asking for the same new name get the same
  // logger.
  std::lock_guard lock(r.mutex);
  if (auto found = r.loggers.find(name); found != r.loggers.end()) return found->second;
  auto made = std::make_shared<spdlog::logger>(std::string(name), r.sinks.begin(), r.sinks.end());
  // The filter runs under the registry's mutex, here and in configure. It must not call target or
  // configure, as the mutex is not recursive.
  made->set_level(r.filter(name));
  r.loggers.emplace(std::string(name), made);
  return made;
}

void configure(std::vector<spdlog::sink_ptr> sinks,
               std::function<spdlog::level::level_enum(std::string_view)> filter) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.sinks = std::move(sinks);
  r.filter = std::move(filter);
  for (auto& [name, logger] : r.loggers) {
    logger->sinks() = r.sinks;
    logger->set_level(r.filter(name));
  }
}

namespace {

std::string_view trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

bool covers(std::string_view prefix, std::string_view target) {
  if (target.substr(0, prefix.size()) != prefix) return false;
  // "a::b" covers "a::b" and "a::b::c"; for "a::bc" the two characters asked for come back as "c",
  // which is no match.
  return target.size() == prefix.size() || target.substr(prefix.size(), 2) == "::";
}

}  // namespace

spdlog::level::level_enum LevelFilter::level_for(std::string_view target) const {
  spdlog::level::level_enum level = fallback;
  std::size_t best = 0;
  bool found = false;
  for (const auto& [prefix, prefix_level] : targets) {
    // With >= the later of two equal prefixes wins: "a=info,a=debug" gives debug for a.
    if (covers(prefix, target) && (!found || prefix.size() >= best)) {
      level = prefix_level;
      best = prefix.size();
      found = true;
    }
  }
  return level;
}

std::optional<spdlog::level::level_enum> parse_level(std::string_view word) {
  std::string lower;
  // The cast is needed because tolower is undefined for negative values other than EOF, which a
  // signed char can hold.
  for (char c : word) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  if (lower == "trace") return spdlog::level::trace;
  if (lower == "debug") return spdlog::level::debug;
  if (lower == "info") return spdlog::level::info;
  if (lower == "warn" || lower == "warning") return spdlog::level::warn;
  if (lower == "error") return spdlog::level::err;
  if (lower == "critical") return spdlog::level::critical;
  if (lower == "off") return spdlog::level::off;
  return std::nullopt;
}

// "warn, a=debug, x=loud" gives the fallback warn, the target a at debug, and "x=loud" in ignored.
// When several bare levels appear, the last one sets the fallback.
LevelFilter parse_level_filter(std::string_view text) {
  LevelFilter filter;
  while (true) {
    const std::size_t comma = text.find(',');
    // Without a comma, substr takes all the rest, and the check at the end of the loop stops after
    // it. Empty pieces, as in "warn,,", are passed over without being listed as ignored.
    const std::string_view directive = trim(text.substr(0, comma));
    if (!directive.empty()) {
      const std::size_t equals = directive.find('=');
      if (equals == std::string_view::npos) {
        if (auto level = parse_level(directive)) {
          filter.fallback = *level;
        } else {
          filter.ignored.emplace_back(directive);
        }
      } else {
        const std::string_view name = trim(directive.substr(0, equals));
        // The split is at the first "=", so "a=b=debug" asks for the level "b=debug" and the whole
        // directive is ignored.
        auto level = parse_level(trim(directive.substr(equals + 1)));
        if (!name.empty() && level) {
          filter.targets.emplace_back(std::string(name), *level);
        } else {
          filter.ignored.emplace_back(directive);
        }
      }
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return filter;
}

}  // namespace launcher_core::log
