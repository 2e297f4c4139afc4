/*
 * Builds a run's shared objects from the settings and data folder, and later ends that run. One
 * HTTP client serves both the accounts client and the store, and one run time supplies the
 * executor and blocking pool. The account, library and updater get copies of the channel senders,
 * while the receivers go to the UI in LaunchData. The background tasks are spawned only after the
 * objects they use exist. At the end, stop_run comes before end_process, which does not return.
 */
#include "launcher/app/start_up.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <utility>

#include "core/accounts/client.h"
#include "core/log/log.h"
#include "core/installer/installer.h"
#include "core/signing/keys.h"
#include "core/store/store.h"
#include "launcher/account/restore.h"
#include "launcher/library/account_link.h"
#include "launcher/shell/fatal.h"
#include "launcher/shipped/shipped.h"
#include "platform/exe_path.h"

namespace olvane_launcher {

namespace fs = std::filesystem;

// Version "0.1.140" gives "OlvaneLauncher/0.1.140".
std::string user_agent(const LauncherSettings& settings) { return "OlvaneLauncher/" + settings.version; }

std::optional<StartedLauncher> start_launcher(const LauncherSettings& settings, const fs::path& data_folder,
                                              ShowReceiver show_rx, StartOptions options) {
  const auto log = launcher_core::log::target("olvane_launcher");
  const std::string agent = user_agent(settings);

  // The built-in release host root, and the trusted key.
  const std::string& release_root = settings.release_root;
  auto keys = launcher_core::trusted_keys_from(settings.release_key_pem, settings.release_key_id);
  // The keys are dereferenced further down without another check, so this relies on fatal_stop not
  // returning.
  if (!keys) fatal_stop(keys.error());

  // One HTTP client, and so one connection pool and one transfer thread, for
  // the accounts client and the release store; without it, or without the
  // accounts client, the start ends here.
  auto made_http = launcher_core::http_client(agent);
  if (!made_http) {
    log->error("{}", made_http.error());
    return std::nullopt;
  }
  std::shared_ptr<launcher_core::http::Client> http = std::move(*made_http);
  auto accounts = launcher_core::accounts::AccountsClient::create(settings.accounts_root, http);
  // Both early returns come before the run time is created, so no task has been started that would
  // need stopping.
  if (!accounts) {
    log->error("{}", accounts.error());
    return std::nullopt;
  }

  std::shared_ptr<launcher_core::Runtime> runtime;
  try {
    runtime = std::make_shared<launcher_core::Runtime>();
  } catch (const std::exception& failure) {
    fatal_stop("an async runtime", failure.what());
  }

  auto made_store =
      launcher_core::Store::create(release_root, std::move(*keys), http, runtime->blocking_pool(),
                                   launcher_core::Store::Limits{});
  if (!made_store) fatal_stop("a release host URL", made_store.error());
  std::shared_ptr<launcher_core::Store> store = std::move(*made_store);

  // The senders are copied into their holders below. The originals go when this function returns,
  // so they do not keep a stream open after the last holder is gone.
  UiChannel<Unit> changed = changed_channel();
  UiChannel<UiRequest> ui_request = ui_request_channel();

  // The account state.
  const std::string issuer = launcher_core::accounts::accounts_origin(*accounts);
  auto open_url = request_open_url(ui_request.sender);
  // The accounts client is moved away here, which is why the issuer was read from it beforehand.
  auto account = std::make_shared<account::AccountState>(
      runtime->executor(), std::move(*accounts), data_folder, notify_ui(changed.sender),
      [open_url](std::string url) { open_url(url); }, issuer);

  // The shipped catalog and its covers.
  auto compiled = compile_shipped_catalog(shipped_catalog_issued_at());
  if (!compiled) fatal_stop("the shipped catalog compiles", compiled.error());
  ShippedCovers covers = shipped_covers(std::move(compiled->covers));

  // The game installer and the library.
  auto games = std::make_shared<launcher_core::Installer>(data_folder / "Games", store, runtime->blocking_pool());
  LibraryParts parts;
  parts.cache_dir = data_folder / "Cache";
  parts.platforms = {launcher_core::Platform::Win32X64};
  parts.recheck_period = std::chrono::seconds(10);
  parts.store = store;
  parts.installer = games;
  parts.shipped_covers = std::move(covers);
  parts.changed = changed.sender;
  parts.ui_requests = ui_request.sender;
  // The services capture the shared account state, so they keep it alive for as long as the
  // library holds them.
  parts.account = account_services(account);
  // The covers and the catalog are moved out of `compiled` separately, each once; neither may be
  // read from it afterwards.
  parts.shipped_catalog = std::move(compiled->catalog);
  parts.executor = runtime->executor();
  // This is a plain pointer into the run time and keeps nothing alive, so the run time must
  // outlast the library's use of the pool.
  parts.blocking_pool = &runtime->blocking_pool();
  auto library = std::make_shared<Library>(std::move(parts));

  // What an earlier update left beside the executable.
  std::optional<fs::path> executable = options.executable ? options.executable : platform::executable_path();
  // With no known path there is nothing to look beside, and the start goes on. The clean-up comes
  // before the updater's task is spawned, so it does not run alongside that task.
  if (executable) remove_swap_files(*executable);

  // The launcher's own updater.
  auto running = parse_semver(settings.version);
  if (!running) fatal_stop("the launcher's version is semver", settings.version);
  SelfUpdateParts update_parts;
  // A second installer with its own folder keeps the launcher's updates apart from the games,
  // while sharing the store and the blocking pool.
  update_parts.installer = std::make_shared<launcher_core::Installer>(data_folder / "Updates", store, runtime->blocking_pool());
  update_parts.platforms = {launcher_core::Platform::Win32X64};
  update_parts.store = store;
  update_parts.running = std::move(*running);
  update_parts.notify = notify_ui(changed.sender);
  update_parts.executable = executable;
  // An unknown executable path does not stop the start: the updater is built all the same and
  // receives the reason in place of the path.
  if (!executable) update_parts.executable_error = platform::executable_path_error();
  update_parts.executor = runtime->executor();
  auto self_update = std::make_shared<SelfUpdate>(std::move(update_parts));

  // The three start-up tasks, detached.
  launcher_core::spawn(runtime->executor(), account::restore_session(account), "olvane_launcher::account");
  launcher_core::spawn(runtime->executor(), load_library(library, options.library_refresh_period),
                       "olvane_launcher::library");
  launcher_core::spawn(runtime->executor(), self_update_task(self_update, options.update_check_period),
                       "olvane_launcher::self_update");

  // The senders stay with their holders; once the last is gone, the UI's
  // reader of that channel sees its stream end.
  LaunchData launch{runtime,          data_folder,
                    library,          account,
                    std::move(changed.receiver), std::move(ui_request.receiver),
                    std::move(show_rx), self_update};
  // `launch` already holds its own copies of the shared pointers, so the locals can be moved now.
  // Moving them before `launch` was built would have left null pointers in it.
  return StartedLauncher{runtime,          std::move(launch),      std::move(library),
                         std::move(account), std::move(self_update), std::move(http)};
}

// A null pointer just skips its step.
void stop_run(const std::shared_ptr<launcher_core::Runtime>& runtime,
              const std::shared_ptr<launcher_core::http::Client>& http_client) {
  if (runtime) runtime->shutdown();
  if (http_client) http_client->stop();
}

void end_process(int code) {
  // This must come first, because std::_Exit need not flush buffered output.
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace olvane_launcher
