#pragma once
// The application's window-closed and quit hooks. (The background halves:
// wait_for_confirm_answer is the library's, launcher/library/library.h;
// refresh_job_task is in launcher/ui/refresh_job.h.)
namespace olvane_launcher {

// The window-closed hook: quits the application once no main window is open
// (prompts and other helper windows do not count).
void quit_when_no_windows();

// The quit hook: swaps a launcher update that is still staged into place;
// a failure is logged at Error under olvane_launcher::ui with its text alone.
// Nothing without a SelfUpdate in Shared.
void apply_update_on_quit();

}  // namespace olvane_launcher
