/*
 * Takes an installed native game from the Play request to the end of its process. play_native_game
 * checks and marks the game under the library's lock, gets a session file from
 * write_session_handoff, builds the command line with game_arguments and starts the program
 * detached. It then spawns watch_started_game, which clears up once the process ends. The mark in
 * the state's launched set ties the steps together: a start that gives up after setting it has to
 * clear it again.
 */
#include "launcher/library/play.h"

#include <fmt/format.h>

#include "core/log/log.h"
#include "core/json/writer.h"
#include "core/schema/rules.h"
#include "launcher/library/library.h"
#include "launcher/shell/write_atomic.h"
#include "platform/file_ops.h"

namespace olvane_launcher {

using launcher_core::CatalogGame;
using launcher_core::Task;

namespace {

constexpr std::chrono::seconds session_time_limit{5};
constexpr char session_argument[] = "--olvane-launcher-session=";

Task<void> fire_after(launcher_core::CancelToken token, std::chrono::milliseconds delay) {
  const bool slept = co_await launcher_core::sleep_for(delay);
  // A sleep that was cancelled returns false and leaves the token alone, so a timer stopped early
  // cuts nothing off.
  if (slept) token.fire();
}

// Makes the Handoff folder readable by this user only: the files in it hold
// live session tokens.
void prepare_handoff_folder(const std::filesystem::path& folder) {
  (void)platform::create_folders(folder);
  (void)platform::keep_folder_private(folder);
}

}  // namespace

std::vector<std::string> game_arguments(const std::vector<std::string>& launch_args,
                                        const std::optional<std::filesystem::path>& handoff) {
  std::vector<std::string> args = launch_args;
  if (!handoff) return args;
  const bool has_separator =
      std::any_of(launch_args.begin(), launch_args.end(), [](const std::string& a) { return a == "--" || a == "++"; });
  // With {"-windowed"} and a file at P the result is "-windowed", "++",
  // "--olvane-launcher-session=P"; with {"--", "-x"} the separator is already there and only the
  // session argument is added.
  if (!has_separator) args.push_back("++");
  args.push_back(session_argument + handoff->string());
  return args;
}

std::string session_handoff_text(std::string_view issuer, std::string_view game, std::string_view subject,
                                 std::string_view session_token) {
  launcher_core::json::Writer writer(launcher_core::json::Layout::Compact);
  writer.begin_object();
  writer.member("issuer", issuer);
  writer.member("game", game);
  writer.member("subject", subject);
  writer.member("sessionToken", session_token);
  writer.end_object();
  return writer.take();
}

Task<std::optional<std::filesystem::path>> write_session_handoff(AccountServices account, std::string id) {
  if (!launcher_core::is_accounts_game(id)) co_return std::nullopt;
  // Only a well-formed game id ever becomes part of a file name.
  if (!launcher_core::is_valid_id(id, 63)) co_return std::nullopt;
  // Each account service may be unset, so all four are checked before the first one is called.
  if (!account.is_signed_in || !account.game_session || !account.with_subject || !account.handoff_path)
    co_return std::nullopt;
  if (!account.is_signed_in()) co_return std::nullopt;

  launcher_core::CancelToken limit;
  launcher_core::CancelToken stop_timer;
  auto executor = co_await boost::asio::this_coro::executor;
  // Two tokens work against each other: limit ends the session request after 5 s, and stop_timer
  // ends the timer once the request is over.
  launcher_core::spawn(executor, fire_after(limit, session_time_limit), stop_timer);
  Task<std::optional<GameSessionGrant>> asking = account.game_session(id);
  std::optional<std::optional<GameSessionGrant>> session = co_await launcher_core::with_cancel(limit, std::move(asking));
  stop_timer.fire();
  // The outer optional is empty when the time limit cut the request off, the inner one when the
  // request itself gave no session.
  if (!session || !*session) co_return std::nullopt;

  const std::optional<std::filesystem::path> placed = account.handoff_path(id);
  if (!placed) co_return std::nullopt;
  const std::filesystem::path path = *placed;
  const GameSessionGrant& grant = **session;
  std::optional<std::string> failure;
  // Written while the account state's lock is held, so that a sign-out or
  // another sign-in waits until the file is on the disk.
  const bool same_subject = account.with_subject(grant.subject, [&](const std::string& issuer) {
    prepare_handoff_folder(path.parent_path());
    auto written = write_atomic(path, session_handoff_text(issuer, id, grant.subject, grant.token));
    if (!written) failure = written.error().message;
  });
  if (!same_subject) co_return std::nullopt;
  // The failure is carried out of the callback so that it is logged after the account state's lock
  // is released.
  if (failure) {
    launcher_core::log::target("olvane_launcher::account")->error("handing {} its session: {}", id, *failure);
    co_return std::nullopt;
  }
  co_return path;
}

Task<void> play_native_game(SharedLibrary library, CatalogGame game) {
  const std::string id = game.id;
  std::optional<std::filesystem::path> program;
  std::string failure;
  std::vector<std::string> launch_args;
  {
    auto state = library->lock_state();
    auto install = state->installs.find(id);
    if (install == state->installs.end() || !install->second) co_return;
    if (is_game_running(*state, id) || state->jobs.contains(id)) co_return;
    // A path error is only remembered here, because abandon takes the state's lock itself and
    // would deadlock while this view lives.
    auto placed = library->installer->installed_file_path(*install->second);
    if (placed)
      program = std::move(*placed);
    else
      failure = placed.error().message;
    launch_args = install->second->release.launch.args;
    state->notices.erase(id);
    // Set under the same lock as the checks, so no install or job can change between them and the
    // mark.
    state->launched.insert(id);
  }

  std::optional<std::filesystem::path> handoff;
  // Getting no handoff file does not stop the start; the game then runs without the session
  // argument.
  if (program) handoff = co_await write_session_handoff(library->account, id);

  // Every exit between the launched mark and a successful start goes through here, or the game
  // would stay marked as launched.
  auto abandon = [&](std::optional<std::string> notice) {
    if (library->account.remove_handoff_file) library->account.remove_handoff_file(id);
    {
      auto state = library->lock_state();
      state->launched.erase(id);
      if (notice) state->notices[id] = fmt::format("{} could not start: {}", game.name, *notice);
    }
    library->announce();
  };

  // Asked after the wait for the session, since the user may have signed out meanwhile; this gives
  // up without a notice.
  if (!library->account.is_signed_in || !library->account.is_signed_in()) {
    abandon(std::nullopt);
    co_return;
  }
  if (!program) {
    abandon(failure);
    co_return;
  }
  std::filesystem::path folder = program->parent_path();
  if (folder.empty()) folder = *program;
  platform::DetachedStart start =
      platform::start_detached(program->string(), game_arguments(launch_args, handoff), folder.string());
  if (!start.ok) {
    abandon(start.error);
    co_return;
  }
  library->announce();
  // Spawned rather than awaited, so this task ends while the game runs on.
  launcher_core::spawn(library->executor, watch_started_game(library, id, start.process), "olvane_launcher::library");
}

Task<void> watch_started_game(SharedLibrary library, std::string id, platform::DetachedProcess process) {
  co_await wait_for_process_end(process);
  if (library->account.remove_handoff_file) library->account.remove_handoff_file(id);
  {
    auto state = library->lock_state();
    state->launched.erase(id);
  }
  std::optional<std::uint64_t> scan = co_await scan_game_running(library, id);
  // The started process may be gone while others from the game's folder still run: a count of 2 is
  // recorded as running, while 0 or a failed scan only announces the cleared mark.
  if (scan && *scan >= 1) {
    record_running_state(library, id, scan);
  } else {
    library->announce();
  }
}

}  // namespace olvane_launcher
