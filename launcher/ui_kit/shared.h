#pragma once
// The UI's process-wide state, in one place: the Shared record of the shared
// objects that every view copies, and UiState, everything else the UI thread
// keeps for the whole process (the main windows, the focus handles, the
// prompt host, what launch_ui started, the update prompt's flag).
//
// launch_ui sets the Shared record once, before any window or view exists,
// and nothing changes it afterwards; it is read on the UI thread only. Every
// view reaches the shared objects through its own copy of it
// (LibraryView::shared), never through the launch data.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QPointer>

#include "core/runtime/runtime.h"
#include "launcher/account/account.h"
#include "launcher/library/library.h"
#include "launcher/self_update/self_update.h"

class QQuickWindow;

namespace olvane_launcher {

inline constexpr char ui_font_family[] = ".SystemUIFont";

struct Shared {
  // The async run time: spawn background work on runtime->executor().
  std::shared_ptr<launcher_core::Runtime> runtime;
  // A name only; the QML root maps it to the platform's UI font.
  std::shared_ptr<const std::string> font_family = std::make_shared<const std::string>(ui_font_family);
  std::filesystem::path data_folder;
  SharedLibrary library;
  account::SharedAccountState account;
  std::optional<SharedSelfUpdate> self_update;
};

class FocusHandle;
class PromptHost;

// The UI thread's own process-wide state; UI thread only. Each part is
// reached through the functions of its own header, which say what it means
// (main_windows.h, focus.h, prompt_host.h, launch_ui.h, update_prompt.h).
struct UiState {
  // set_shared's record (shared(), has_shared()).
  std::optional<Shared> shared;
  // The main windows in the order they opened; entries go null when their
  // window is destroyed (main_windows.h).
  std::vector<QPointer<QQuickWindow>> main_windows;
  std::function<void()> window_closed_hook;
  // Every live focus handle: a new request replaces a waiting one (focus.h).
  std::vector<FocusHandle*> focus_handles;
  // The prompt host set_prompt_host installed; null for QMessageBox.
  PromptHost* prompt_host = nullptr;
  // The loops launch_ui started, a child of the application; a second
  // launch_ui (tests) replaces them.
  QPointer<QObject> launched;
  // True from the update prompt's request until its answer (or until the
  // window it was meant for was gone).
  bool update_prompt_open = false;
};

// The one UiState of the process.
UiState& ui_state();

// The global; only valid once set_shared has run (launch_ui does it first).
const Shared& shared();
bool has_shared();

// Sets the global (launch_ui; tests that open windows without launch_ui).
void set_shared(Shared value);

// Drops the global and its references (tests, before their run time stops).
void clear_shared();

}  // namespace olvane_launcher
