#include "launcher/app/quit_hook.h"

#include <QApplication>
#include <QObject>

#include "core/common/log.h"

namespace olvane_launcher {

void apply_update_on_quit(SelfUpdate& update) {
  if (!staged_update_version(update)) return;
  auto applied = apply_staged_update(update);
  if (!applied) launcher_core::log::target("olvane_launcher::ui")->error("{}", applied.error());
}

void install_update_on_quit(QApplication& app, SharedSelfUpdate update) {
  QObject::connect(&app, &QCoreApplication::aboutToQuit, &app, [update] { apply_update_on_quit(*update); });
}

}  // namespace olvane_launcher
