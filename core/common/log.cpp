/*
 * Keeps one logger per target name in a process-wide registry. target() finds or makes a logger,
 * and configure() replaces the shared sinks and filter and applies them to the loggers already
 * made. Both work under the registry's mutex.
 */
#include "core/common/log.h"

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
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
};

// Made once on first use and never deleted, so logging still works while static objects are being
// destroyed.
Registry& registry() {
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
  std::lock_guard lock(r.mutex);
  if (auto found = r.loggers.find(name); found != r.loggers.end()) return found->second;
  auto made = std::make_shared<spdlog::logger>(std::string(name), r.sinks.begin(), r.sinks.end());
  // The filter runs with the mutex held, so it must not call target() or configure() itself.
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
    // Changes the existing logger in place, so pointers that callers already hold follow the new
    // settings.
    logger->sinks() = r.sinks;
    logger->set_level(r.filter(name));
  }
}

}  // namespace launcher_core::log
