// The library page of the root view: drawn from the rows of each render, and
// what its buttons and cards do when pressed.
#include <QPointer>
#include <QQuickWindow>

#include "launcher/views/library_view.h"

namespace olvane_launcher {

LibraryPageView::Hooks LibraryView::library_page_hooks() {
  LibraryPageView::Hooks hooks;
  // Both handlers reach the view through a weak handle: a press that arrives
  // while the window closes does nothing.
  hooks.card_clicked = [view = QPointer<LibraryView>(this)](const std::string& id) {
    if (view) view->select_game(id);
  };
  hooks.action_clicked = [view = QPointer<LibraryView>(this)](const std::string& id, LibraryAction action) {
    if (!view || !view->shared.runtime || !view->shared.library) return;
    // The action's outcome reaches the window through the library and its
    // change notices; nothing is redrawn here.
    launcher_core::spawn(view->shared.runtime->executor(), run_library_action(view->shared.library, id, action),
                         "olvane_launcher::ui");
  };
  return hooks;
}

void LibraryView::library_page(const std::vector<GameRow>& rows) {
  olvane_launcher::library_page(*library_page_object, rows, selected_game, static_cast<float>(window_.width()), focus_rings);
}

QObject* LibraryView::library_page_qobject() const { return library_page_object; }

}  // namespace olvane_launcher
