#include "launcher/views/library_view.h"

#include <utility>

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/qqml.h>
#include <boost/asio/post.hpp>

#include "core/runtime/runtime.h"
#include "launcher/account/discovery.h"
#include "launcher/account/sign_out.h"
#include "launcher/account_ui/session_panel_account.h"
#include "launcher/self_update/self_update.h"
#include "launcher/ui_kit/prompt_host.h"
#include "launcher/ui_kit/qml_types.h"
#include "launcher/ui_kit/refresh_job.h"
#include "launcher/view_models/root_model.h"
#include "launcher/views/selected_game.h"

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
  // Each click reaches the view through a weak handle: a click that arrives
  // after the view is gone does nothing.
  QPointer<LibraryView> self(this);
  hooks.sign_out_clicked = [self] {
    if (self) self->sign_out_clicked();
  };
  hooks.restart_clicked = [self] {
    if (self) self->restart_clicked();
  };
  return hooks;
}

void LibraryView::sign_out_clicked() {
  Prompt prompt;
  prompt.level = PromptLevel::Info;
  prompt.message = "Sign out of the launcher?";
  prompt.detail = "Games you started from the launcher stay signed in until you sign out in them.";
  prompt.answers = {"Sign out", "Cancel"};
  // The answer's task owns what the sign-out needs: it runs to its end even
  // when the view has gone meanwhile.
  auto runtime = shared.runtime;
  auto account = shared.account;
  prompt_host().open(window_, std::move(prompt), [runtime, account](std::optional<std::size_t> index) {
    if (index != 0 || !runtime || !account) return;
    launcher_core::spawn(runtime->executor(), account::sign_out(account), "olvane_launcher::ui");
  });
}

void LibraryView::restart_clicked() {
  if (!shared.self_update || !*shared.self_update) return;
  QPointer<LibraryView> self(this);
  auto outcome = restart_into_update(**shared.self_update, [] { QCoreApplication::quit(); });
  if (!outcome && self) {
    error = outcome.error();
    notify();
  }
}

// ---- the library page ----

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
  hooks.focused_element = [view = QPointer<LibraryView>(this)]() -> QString {
    QQuickItem* focused = view ? view->window().activeFocusItem() : nullptr;
    return focused != nullptr ? focused->objectName() : QString();
  };
  return hooks;
}

void LibraryView::library_page(const std::vector<GameRow>& rows) {
  olvane_launcher::library_page(*library_page_object, rows, selected_game, static_cast<float>(window_.width()), focus_rings);
}

QObject* LibraryView::library_page_qobject() const { return library_page_object; }

// ---- selection and window keys ----

void LibraryView::select_game(const std::string& id) {
  selected_game = id;
  // A failed write keeps the selection in memory; the next change tries again.
  (void)write_selected_game(shared.data_folder, id);
  notify();
}

void LibraryView::select_by(int offset) {
  std::vector<std::string> ids;
  if (shared.library) {
    for (GameRow& row : game_rows(*shared.library)) ids.push_back(std::move(row.id));
  }
  std::optional<std::size_t> target = select_by_target(ids, selected_game, offset);
  if (!target) return;
  select_game(ids[*target]);
  shelf_scroll->scroll_to_item(static_cast<int>(*target));
}

bool LibraryView::on_action(const Action& action) {
  if (std::holds_alternative<launcher::SelectPrevious>(action)) {
    select_by(-1);
  } else if (std::holds_alternative<launcher::SelectNext>(action)) {
    select_by(+1);
  } else if (std::holds_alternative<launcher::FocusNext>(action) ||
             std::holds_alternative<launcher::FocusPrevious>(action)) {
    (void)move_focus(window_, std::holds_alternative<launcher::FocusNext>(action));
    // Also when nothing could take the focus.
    focus_rings = true;
    notify();
  } else if (std::holds_alternative<launcher::Minimize>(action)) {
    window_.showMinimized();
  } else if (std::holds_alternative<launcher::CloseWindow>(action)) {
    window_.close();
  } else {
    return false;
  }
  return true;
}

void LibraryView::clear_focus_rings() {
  if (!focus_rings) return;
  focus_rings = false;
  notify();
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

std::string url_failure_notice(const std::string& url) { return "Couldn't open a browser for " + url; }

void LibraryView::show_url_notice(std::string text) {
  if (error && *error != url_notice_) return;
  url_notice_ = std::move(text);
  error = url_notice_;
  notify();
}

void LibraryView::clear_url_notice() {
  if (!error || *error != url_notice_) return;
  error.reset();
  notify();
}

QString LibraryView::font_family() const { return QString::fromStdString(*shared.font_family); }

QString LibraryView::selected_game_text() const {
  return selected_game ? QString::fromStdString(*selected_game) : QString();
}

}  // namespace olvane_launcher
