#pragma once
// What the program's entry hands to the UI when the UI toolkit has started.
#include <filesystem>
#include <memory>
#include <optional>

#include "core/runtime/runtime.h"
#include "launcher/shell/ui_channels.h"

namespace olvane_launcher {

class Library;
class SelfUpdate;
namespace account {
class AccountState;
}

struct LaunchData {
  // The async run time; the entry shuts it down after the UI has quit.
  std::shared_ptr<launcher_core::Runtime> runtime;
  std::filesystem::path data_folder;
  std::shared_ptr<Library> library;
  std::shared_ptr<account::AccountState> account;
  ChangedReceiver changed_rx;
  UiRequestReceiver ui_request_rx;
  ShowReceiver show_rx;
  // The launcher's own updater; the entry always gives one.
  std::optional<std::shared_ptr<SelfUpdate>> self_update;
};

}  // namespace olvane_launcher
