#include "launcher/ui/app_hooks.h"

#include <QCoreApplication>
#include <QQuickWindow>

#include "launcher/app/quit_hook.h"
#include "launcher/ui_kit/main_windows.h"
#include "launcher/ui_kit/shared.h"

namespace olvane_launcher {

void quit_when_no_windows() {
  if (main_windows().empty()) QCoreApplication::quit();
}

void apply_update_on_quit() {
  if (!has_shared()) return;
  const std::optional<SharedSelfUpdate>& update = shared().self_update;
  // Both the optional and the value in it can be empty, and the double dereference below needs
  // both.
  if (!update || !*update) return;
  apply_update_on_quit(**update);
}

void destroy_main_windows() {
  set_window_closed_hook(nullptr);
  for (QQuickWindow* window : main_windows()) delete window;
}

}  // namespace olvane_launcher
