#include "launcher/views/update_prompt.h"

#include <utility>

#include <QCoreApplication>
#include <QQuickWindow>

#include "launcher/self_update/self_update.h"
#include "launcher/ui_kit/main_windows.h"
#include "launcher/ui_kit/prompt_host.h"
#include "launcher/ui_kit/shared.h"
#include "launcher/views/library_view.h"

namespace olvane_launcher {

namespace {

LibraryView* root_view_of(QQuickWindow& window) {
  return window.findChild<LibraryView*>(QString(), Qt::FindDirectChildrenOnly);
}

}  // namespace

std::string update_prompt_detail(const std::string& version) {
  return std::string("Olvane Launcher ") + version +
         " has been downloaded. Restart now to use it, or choose Later and it updates the next time you quit.";
}

void show_update_prompt() {
  if (!has_shared()) return;
  const Shared& global = shared();
  if (!global.self_update || !*global.self_update) return;
  SelfUpdate& update = **global.self_update;

  QQuickWindow* window = nullptr;
  LibraryView* view = nullptr;
  for (QQuickWindow* candidate : main_windows()) {
    if (LibraryView* found = root_view_of(*candidate)) {
      window = candidate;
      view = found;
      break;
    }
  }
  if (view == nullptr) return;
  if (ui_state().update_prompt_open) return;

  const std::optional<std::string> staged = staged_update_version(update);
  if (!staged || !update.announce(*staged)) return;
  const std::string version = *staged;
  ui_state().update_prompt_open = true;

  // The window found above is open: nothing between here and there lets
  // the event loop run, so the prompt always reaches it.
  Prompt prompt;
  prompt.level = PromptLevel::Info;
  prompt.message = update_prompt_title;
  prompt.detail = update_prompt_detail(version);
  prompt.answers = {update_prompt_restart, update_prompt_later};
  QPointer<LibraryView> weak(view);
  prompt_host().open(*window, std::move(prompt),
                     [weak](std::optional<std::size_t> index) { update_prompt_answer(weak, index); });
}

void update_prompt_answer(QPointer<LibraryView> view, std::optional<std::size_t> index) {
  const bool restart = index && *index == 0;
  ui_state().update_prompt_open = false;
  if (!view || QCoreApplication::closingDown()) return;
  if (restart) {
    // The same restart as the header's update button.
    view->restart_clicked();
  } else {
    show_update_prompt();
  }
}

}  // namespace olvane_launcher
