#pragma once
// What the program's entry hands to the UI when the UI toolkit has started.
#include <filesystem>
#include <memory>

#include "core/runtime/runtime.h"
#include "launcher/shell/ui_channels.h"

namespace olvane_launcher {

struct LaunchData {
  // The async run time; the entry shuts it down after the UI has quit.
  std::shared_ptr<launcher_core::Runtime> runtime;
  std::filesystem::path data_folder;
  // The shared library (std::shared_ptr<Library>) and account state
  // (std::shared_ptr<AccountState>) join here, in this order, when they exist.
  ChangedReceiver changed_rx;
  UiRequestReceiver ui_request_rx;
  ShowReceiver show_rx;
  // The launcher's own updater (std::optional<std::shared_ptr<SelfUpdate>>)
  // joins here when it exists.
};

}  // namespace olvane_launcher
