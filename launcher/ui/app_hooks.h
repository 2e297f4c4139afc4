#pragma once
// The application's window-closed and quit hooks. (The background halves:
// wait_for_confirm_answer is the shell's, launcher/shell/ui_channels.h;
// refresh_job_task is in launcher/ui_kit/refresh_job.h.)
namespace olvane_launcher {

// The window-closed hook: quits the application once no main window is open
// (prompts and other helper windows do not count).
void quit_when_no_windows();

// The quit hook: swaps a launcher update that is still staged into place;
// a failure is logged at Error under olvane_launcher::ui with its text alone.
// Nothing without a SelfUpdate in Shared.
void apply_update_on_quit();

// The other quit hook: destroys the open main windows, with their views and
// models, while the run time they hold is still up. Nothing else would: the
// event loop has ended, so a window's own deleteLater never runs. The
// window-closed hook is dropped first, so these closes quit nothing again.
void destroy_main_windows();

}  // namespace olvane_launcher
