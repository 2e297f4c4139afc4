#pragma once
// The launcher update prompt: once a newer launcher has been staged, the
// main window asks whether to restart into it now. It asks once per staged
// version in a run, never with two of these prompts open at a time.
// "Restart now" swaps the update in and restarts; "Later" (or closing the
// prompt) leaves it staged, to be swapped in at quit. The header's update
// button offers the same restart for as long as an update is staged.
//
// Whether the prompt is open: UiState::update_prompt_open (ui_kit/shared.h).
//
// show_update_prompt runs after every redraw that follows a change notice,
// after a main window opened, and after an answer other than "Restart now"
// (which then announces a version staged while the prompt was open).
#include <cstddef>
#include <optional>
#include <string>

#include <QPointer>

namespace olvane_launcher {

class LibraryView;

inline constexpr char update_prompt_title[] = "A launcher update is ready";
inline constexpr char update_prompt_restart[] = "Restart now";
inline constexpr char update_prompt_later[] = "Later";

// "Olvane Launcher {version} has been downloaded. Restart now to use it, or
// choose Later and it updates the next time you quit."
std::string update_prompt_detail(const std::string& version);

// Decides whether to ask and asks on the main window (the first main window
// with a root view). Nothing without a launcher update object, a main
// window or a staged version, while a prompt is open, or when the staged
// version was announced already. Never fails towards its caller.
void show_update_prompt();

// The prompt's answer: restarts into the update for index 0; otherwise looks
// again for a version to announce. Nothing when the view is gone or the
// application is ending.
void update_prompt_answer(QPointer<LibraryView> view, std::optional<std::size_t> index);

}  // namespace olvane_launcher
