#pragma once
// The application's quit hook for the launcher's own update: a launcher
// update still staged when the application quits is swapped in then.
#include "launcher/self_update/self_update.h"

namespace olvane_launcher {

// When an update is staged, swaps it in; a failure is logged at Error under
// olvane_launcher::ui with the error's text alone.
void apply_update_on_quit(SelfUpdate& update);

}  // namespace olvane_launcher
