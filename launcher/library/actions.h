#pragma once
// The per-game actions the user runs, the installer jobs behind the ones
// that change a game's files, and the questions and links they send to
// the UI thread.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/installer/install_progress.h"
#include "core/runtime/cancel_token.h"
#include "core/runtime/runtime.h"
#include "core/schema/catalog.h"
#include "launcher/shell/ui_channels.h"

namespace olvane_launcher {

class Library;
using SharedLibrary = std::shared_ptr<Library>;

enum class LibraryAction : std::uint8_t { Install, Update, Play, Cancel, Repair, Uninstall, Website, Offer, Waitlist };
// The last of them: a new action goes before it or becomes it.
inline constexpr LibraryAction last_library_action = LibraryAction::Waitlist;

// "Install", "Update", ... exactly the variant's name; empty for a value that
// names no action.
std::string_view library_action_name(LibraryAction action);

// The action of that number (the enum's value, as the window's buttons carry
// it); none for a number that names no action.
std::optional<LibraryAction> library_action_of(int value);

enum class JobKind : std::uint8_t { Install, Update, Repair, Uninstall };

// "Install", "Update", "Repair" or "Uninstall".
std::string_view job_kind_name(JobKind kind);

// An installer operation running for a game.
struct Job {
  launcher_core::CancelToken cancel;
  std::optional<launcher_core::InstallProgress> progress;  // none until the first report
  JobKind kind = JobKind::Install;
};

// Runs what the user asked for on one game; every outcome shows through the
// state, the questions and links sent to the UI thread, and the installer.
launcher_core::Task<void> run_library_action(SharedLibrary library, std::string id, LibraryAction action);

// True when the game's files may be replaced now.
launcher_core::Task<bool> confirm_game_closed(SharedLibrary library, launcher_core::CatalogGame game, JobKind kind);

// Sets "Close {} first." as the game's notice and announces.
void set_close_first_notice(Library& library, const std::string& id);

// The body of a job's progress callback.
void record_job_progress(Library& library, const std::string& id, const launcher_core::InstallProgress& progress);


// Opens a link taken from catalog data: only an https URL, as the URL
// parser writes it; anything else is dropped without a word.
void ask_ui_open_url(const UiRequestSender& sender, std::string_view url);

}  // namespace olvane_launcher
