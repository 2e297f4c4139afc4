#pragma once
// The shared objects of a run and the start-up tasks: what the program's
// entry builds between the single-instance claim and the hand-over to the
// UI, in one fixed order, on the main thread, without waiting for the
// network.
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "core/http/http_client.h"
#include "core/runtime/runtime.h"
#include "launcher/account/account.h"
#include "launcher/app/settings.h"
#include "launcher/library/library.h"
#include "launcher/self_update/self_update.h"
#include "launcher/shell/launch_data.h"
#include "launcher/shell/ui_channels.h"

namespace olvane_launcher {

// What the start built. The entry keeps `runtime` to shut it down after the
// UI has quit and hands the rest to the UI.
struct StartedLauncher {
  std::shared_ptr<launcher_core::Runtime> runtime;
  LaunchData launch;
  SharedLibrary library;
  account::SharedAccountState account;
  SharedSelfUpdate self_update;
  // The HTTP client the accounts client and the release store share, for
  // the stop.
  std::shared_ptr<launcher_core::http::Client> http_client;
};

// The stop of a run once the UI has quit: the run time's threads, then the
// HTTP client's thread. The run time itself, with the tasks still waiting
// on it, goes with its last holder, after this: a transfer still in flight
// must not end into an io_context that is being torn down.
void stop_run(const std::shared_ptr<launcher_core::Runtime>& runtime,
              const std::shared_ptr<launcher_core::http::Client>& http_client);

// Ends the process with `code` once its run has stopped and its files and
// lock are closed: the standard streams are flushed, and what the run still
// holds goes back to the system with the process, whole, with no destructor
// run. Freed one by one, a library of large games' releases and install
// states (hundreds of thousands of strings) took tens of milliseconds.
[[noreturn]] void end_process(int code);

// What a test may change; a run keeps the defaults.
struct StartOptions {
  std::chrono::milliseconds library_refresh_period{std::chrono::seconds(1800)};
  std::chrono::milliseconds update_check_period{launcher_update_check_period};
  // The running executable's path; platform::executable_path() when none.
  std::optional<std::filesystem::path> executable;
};

// The "OlvaneLauncher/{version}" user agent of every request.
std::string user_agent(const LauncherSettings& settings);

// Builds, in order: the trusted keys, the HTTP client, the accounts client
// over it, the run time, the
// release store over the same HTTP client, the channels to the UI, the account state, the compiled
// shipped catalog and its covers, the game installer (Games), the library,
// then removes the swap files an earlier update left beside the executable,
// builds the launcher's own updater (its installer on Updates), and spawns
// the three start-up tasks: restore the sign-in, load and refresh the
// library, check for a launcher update.
//
// Nothing when the HTTP client or the accounts client cannot be built (logged at Error under
// olvane_launcher; the entry then exits with 1). A broken build (the trusted
// key, the release host root, the shipped catalog, the version text) and a
// run time that does not start are fatal stops.
std::optional<StartedLauncher> start_launcher(const LauncherSettings& settings,
                                              const std::filesystem::path& data_folder, ShowReceiver show_rx,
                                              StartOptions options = {});

}  // namespace olvane_launcher
