/*
 * Swaps in a staged launcher update, doing nothing when none is staged and returning normally
 * after a logged failure.
 */
#include "launcher/app/quit_hook.h"

#include "core/log/log.h"

namespace olvane_launcher {

void apply_update_on_quit(SelfUpdate& update) {
  if (!staged_update_version(update)) return;
  auto applied = apply_staged_update(update);
  if (!applied) launcher_core::log::target("olvane_launcher::ui")->error("{}", applied.error());
}

}  // namespace olvane_launcher
