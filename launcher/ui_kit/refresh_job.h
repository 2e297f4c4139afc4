#pragma once
// The background task the root view starts once per sign-in.
#include "core/runtime/runtime.h"
#include "launcher/library/library.h"

namespace olvane_launcher {

// Joins the catalog refresh in progress, or starts one, and waits for it to
// end; holds the library only until the run has been asked for.
launcher_core::Task<void> refresh_job_task(SharedLibrary library);

}  // namespace olvane_launcher
