#pragma once
// Bringing back the saved sign-in at start.
#include "core/runtime/runtime.h"
#include "launcher/account/account.h"

namespace olvane_launcher::account {

// The start-up task: removes the Handoff folder of an earlier run, publishes
// the sign-in saved in account.json at once (before asking the accounts host
// anything, so the library shows also offline), loads the discovery document,
// then confirms the saved session: refused with "invalid_session" signs out
// with a notice; a session of another game or subject signs out quietly; a
// confirmed one refreshes the label and administrator flag. Any other failure
// leaves the published sign-in alone. A file read with plain tokens is saved
// once, protected, right after it is published.
launcher_core::Task<void> restore_session(SharedAccountState state);

// The notice of a sign-out forced by the accounts host.
inline constexpr char signed_out_notice[] = "You were signed out of the launcher. Sign in again to play signed in.";

}  // namespace olvane_launcher::account
