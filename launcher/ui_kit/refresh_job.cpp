/*
 * Hands the library to start_refresh and suspends until the returned run ends.
 */
#include "launcher/ui_kit/refresh_job.h"

#include <utility>

namespace olvane_launcher {

launcher_core::Task<void> refresh_job_task(SharedLibrary library) {
  RefreshHandle run = start_refresh(std::move(library));
  co_await run.wait();
}

}  // namespace olvane_launcher
