// The launcher's entry: starts everything in one fixed order, hands the first
// thread to the UI's event loop, and stops in order once the UI has quit.
//
// Exit codes: 0 after a normal quit and after a hand-over to a launcher that
// already runs (answered or not); 1 after a start-up failure that is logged;
// 101 after a fatal stop (fatal_stop: a broken build, or a system that
// refuses threads or other basic resources).
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "core/log/log.h"
#include "core/runtime/runtime.h"
#include "launcher/app/settings.h"
#include "launcher/app/start_up.h"
#include "launcher/shell/data_folder.h"
#include "launcher/shell/fatal.h"
#include "launcher/shell/instance.h"
#include "launcher/shell/launch_data.h"
#include "launcher/shell/logging.h"
#include "launcher/shell/ui_channels.h"
#include "launcher/ui/launch_ui.h"
#include "launcher/ui/ui_handover.h"
#include "olvane/build_config.h"
#include "platform/exe_path.h"
#include "platform/heap.h"
#include "platform/quit_signals.h"

namespace olvane_launcher {
namespace {

constexpr int exit_ok = 0;
constexpr int exit_start_failed = 1;

// What the start builds between the single-instance claim and the hand-over.
struct Started {
  // The owner of the run time: main shuts it down after the UI has quit.
  std::shared_ptr<launcher_core::Runtime> runtime;
  LaunchData launch;
  // For the quit hook, which swaps a staged launcher update in.
  SharedSelfUpdate self_update;
  // Stopped between the run time's threads and the run time itself.
  std::shared_ptr<launcher_core::http::Client> http_client;
};

// The start after the single-instance check (start_launcher), on the main
// thread; nothing here waits for the network. Nothing when the start must end with exit code 1
// (already logged).
std::optional<Started> start_up(const std::filesystem::path& data_folder, ShowReceiver show_rx) {
  std::optional<StartedLauncher> started = start_launcher(launcher_settings(), data_folder, std::move(show_rx));
  if (!started) return std::nullopt;
  return Started{std::move(started->runtime), std::move(started->launch), std::move(started->self_update),
                 std::move(started->http_client)};
}

int run(int argc, char** argv) {
  // Before any thread is made: the allocator's arenas are set up per thread.
  platform::set_up_heap();

  // Asked once, now: an update renames the running file later.
  (void)platform::executable_path();

  // Logging, from OLVANE_LOG and OLVANE_LOG_STYLE.
  const auto ignored_filter_words = set_up_logging_from_environment();
  const auto log = launcher_core::log::target("olvane_launcher");

  // The first line of the run.
  log->info("{} {}", product_title, launcher_settings().version);
  warn_ignored_filter_words(ignored_filter_words);

  // The data folder, the --after-update flag, and the folder on disk.
  const DataFolder folder = data_folder();
  const bool after_update = has_after_update_flag(argc, argv);
  if (std::error_code error = create_data_folder(folder)) {
    log->error("{}: {}", folder.path.string(), error.message());
    return exit_start_failed;
  }

  // One launcher per user.
  auto claim = claim_instance(folder.path, after_update);
  if (!claim) {
    log->error("{}: {}", folder.path.string(), claim.error().message);
    return exit_start_failed;
  }
  if (std::holds_alternative<OtherLauncher>(*claim)) return exit_ok;
  FirstLauncher first = std::get<FirstLauncher>(std::move(*claim));

  // From here on the system's requests to end the program (SIGTERM and the
  // like) wait for the event loop, which then quits the normal way; before,
  // nothing needs tidying and they end the process at once.
  std::error_code quit_error;
  (void)platform::quit_request_handle(quit_error);

  // The shared objects of the run and its start-up tasks.
  std::optional<Started> started = start_up(folder.path, std::move(first.show_rx));
  if (!started) {
    first.lock.close();
    return exit_start_failed;
  }
  std::shared_ptr<launcher_core::Runtime> runtime = std::move(started->runtime);

  // The hand-over: the first thread runs the UI until it quits; the UI's
  //     quit hook swaps a staged launcher update in.
  run_ui(argc, argv, std::move(started->launch), UiHooks{launch_ui, reopen_main_window});

  // The stop: the application is gone (run_ui released it); then the run
  // time, whose threads are joined, and the HTTP client's thread; then the
  // lock. The run time's tasks still waiting, and the library they hold, go
  // with the process.
  stop_run(runtime, started->http_client);
  first.lock.close();
  end_process(exit_ok);
}

}  // namespace
}  // namespace olvane_launcher

int main(int argc, char** argv) { return olvane_launcher::run(argc, argv); }
