#pragma once
// The install states as the library reads them: every native game's
// state.json, each taken from what the library kept of it while the file
// stays the same (kept_states.h), and read and checked in full otherwise.
#include <memory>

#include "core/runtime/runtime.h"

namespace olvane_launcher {

class Library;
using SharedLibrary = std::shared_ptr<Library>;

// Reads every native game's state.json into the state, with the update
// sizes of the states taken in (no announcement).
launcher_core::Task<void> load_install_states(SharedLibrary library);

}  // namespace olvane_launcher
