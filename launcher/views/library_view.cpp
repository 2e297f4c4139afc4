#include "launcher/views/library_view.h"

#include <utility>

#include <QMetaObject>
#include <QQuickWindow>
#include <QtQml/qqml.h>
#include <boost/asio/post.hpp>

#include "launcher/account/discovery.h"
#include "launcher/account_ui/session_panel_account.h"
#include "launcher/ui/qml_types.h"
#include "launcher/ui/refresh_job.h"
#include "launcher/view_models/root_model.h"
#include "launcher/views/click_handlers.h"

namespace olvane_launcher {
namespace {

// Coming back to the window keeps the catalog and the accounts discovery
// document fresh; both tasks return at once when there is nothing to do.
void refresh_on_activation(const Shared& shared) {
  if (!shared.runtime) return;
  const auto executor = shared.runtime->executor();
  if (shared.library) {
    boost::asio::post(executor, [library = shared.library] { refresh_if_stale(library); });
  }
  if (shared.account) {
    launcher_core::spawn(executor, account::ensure_discovery(shared.account), "olvane_launcher::ui");
  }
}

}  // namespace

LibraryView::LibraryView(Shared shared_copy, QQuickWindow& window)
    : QObject(&window),
      shared(std::move(shared_copy)),
      selected_game(read_selected_game(shared.data_folder)),
      focus_handle(new FocusHandle(this)),
      shelf_scroll(new ScrollHandle(this)),
      root_frame_object(new RootFrame(qt_font_family(*shared.font_family), root_hooks(), this)),
      library_page_object(new LibraryPageView(library_page_hooks(), this)),
      covers(new CoverSource([this] { notify(); }, shared.library,
                                    shared.runtime ? shared.runtime->executor() : boost::asio::any_io_executor(),
                                    this)),
      window_(window) {
  setObjectName(QStringLiteral("library-view"));
  // The context object ends the observer with the view.
  connect(&window, &QWindow::activeChanged, this, [this] {
    if (window_.isActive()) refresh_on_activation(this->shared);
  });
  KeyDispatcher::install(window)->add_press_listener(this, [this](QPointF) { clear_focus_rings(); });
  // The shelf's cards are sized to the window: a new width draws again.
  connect(&window, &QWindow::widthChanged, this, [this] { notify(); });
}

LibraryView::~LibraryView() = default;

void register_library_view_types() {
  static const bool registered = [] {
    register_ui_types();
    qmlRegisterUncreatableType<LibraryView>("Olvane.Views", 1, 0, "LibraryView", QStringLiteral("one per window"));
    return true;
  }();
  (void)registered;
}

RootFrame::Hooks LibraryView::root_hooks() {
  RootFrame::Hooks hooks;
  hooks.make_card = [this]() -> std::unique_ptr<AccountPanelView> {
    if (!shared.runtime || !shared.account) return nullptr;
    return std::make_unique<AccountPanelView>(shared.runtime->executor(),
                                                     account_ui::session_panel_account(shared.account));
  };
  hooks.focus_root = [this] { focus_handle->focus(); };
  hooks.spawn_refresh = [this] {
    if (shared.runtime && shared.library) {
      launcher_core::spawn(shared.runtime->executor(), refresh_job_task(shared.library), "olvane_launcher::ui");
    }
  };
  QPointer<LibraryView> self(this);
  hooks.sign_out_clicked = [self] { sign_out_clicked(self); };
  hooks.restart_clicked = [self] { restart_clicked(self); };
  return hooks;
}

void LibraryView::render() {
  if (!shared.account) return;
  const SelfUpdate* update = shared.self_update && *shared.self_update ? shared.self_update->get() : nullptr;
  const RootInputs inputs = read_root_inputs(*shared.account, shared.library.get(), update, error);
  // The page's models are filled before the root frame swaps the body in, so
  // that a page made by this render is made with its cards: its shelf then
  // lays them out at once, and the frame that first shows the page shows them.
  if (root_model(inputs).body == RootBody::LibraryPage && shared.library) {
    const std::vector<GameRow> rows = game_rows(*shared.library);
    std::vector<std::string> ids;
    ids.reserve(rows.size());
    for (const GameRow& row : rows) ids.push_back(row.id);
    // The page shows the first game for a selection that matches none; the
    // file keeps what the user chose last.
    selected_game = corrected_selection(selected_game, ids);
    library_page(rows);
  }
  root_frame_object->render(inputs);
}

void LibraryView::notify() {
  if (render_queued_) return;
  render_queued_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        render_queued_ = false;
        render_now();
      },
      Qt::QueuedConnection);
}

void LibraryView::render_now() {
  render();
  ++renders_;
  Q_EMIT rendered();
}

QString LibraryView::font_family() const { return QString::fromStdString(*shared.font_family); }

QString LibraryView::selected_game_text() const {
  return selected_game ? QString::fromStdString(*selected_game) : QString();
}

}  // namespace olvane_launcher
