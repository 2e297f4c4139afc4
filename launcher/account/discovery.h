#pragma once
// Loading the accounts host's discovery document into the account state,
// which decides whether signing in is open and which ways are offered.
#include "core/runtime/runtime.h"
#include "launcher/account/account.h"

namespace olvane_launcher::account {

// Always fetches the document once; a document read replaces what was
// loaded, a failure is kept only while no document was ever read. Notifies
// in every case. Nothing is logged.
launcher_core::Task<void> refresh_discovery(SharedAccountState state);

// Fetches only while no usable document (launcher flag true) is loaded.
launcher_core::Task<void> ensure_discovery(SharedAccountState state);

// Task body of "Try again" and of the main window's activation.
launcher_core::Task<void> load_discovery_task(SharedAccountState state);

}  // namespace olvane_launcher::account
