#pragma once
// Starting an installed native game: its command line, the session handoff
// file of the games that use Olvane accounts, the detached start and the
// watch for its end.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/runtime/runtime.h"
#include "core/schema/catalog.h"
#include "launcher/library/account_services.h"
#include "platform/detached.h"

namespace olvane_launcher {

class Library;
using SharedLibrary = std::shared_ptr<Library>;

// The arguments a started game gets: its launch arguments, then, only with a
// handoff file, "++" (unless an argument is exactly "--" or "++") and
// "--olvane-launcher-session=<path>".
std::vector<std::string> game_arguments(const std::vector<std::string>& launch_args,
                                        const std::optional<std::filesystem::path>& handoff);

// The compact JSON text of a session handoff file.
std::string session_handoff_text(std::string_view issuer, std::string_view game, std::string_view subject,
                                 std::string_view session_token);

// Writes the handoff file of an accounts game; its path, or none.
launcher_core::Task<std::optional<std::filesystem::path>> write_session_handoff(AccountServices account,
                                                                                std::string id);

// Starts an installed native game (after the checks of the Play action).
launcher_core::Task<void> play_native_game(SharedLibrary library, launcher_core::CatalogGame game);

// Waits for a started game's end and clears its running state.
launcher_core::Task<void> watch_started_game(SharedLibrary library, std::string id,
                                             platform::DetachedProcess process);

}  // namespace olvane_launcher
