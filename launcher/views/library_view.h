#pragma once
// LibraryView: the root view of one main window. A QObject owned by its
// window (its parent) and destroyed with it, so that a QPointer<LibraryView>
// is the weak handle that click listeners, action handlers and UI-thread
// tasks hold: null once the window is gone.
//
// How it draws: notify() asks for a render; render() runs once on a later
// turn of the event loop (several notifies in one turn give one render),
// reads the shared objects afresh (one lock at a time, copies only), stores
// what QML shows in the view's properties and emits rendered(). QML binds to
// the properties, all of which notify with rendered():
//
//   // launcher/views/qml/LibraryRoot.qml, loaded with `view` set:
//   Root {
//       required property LibraryView view
//       rootView: view.rootFrame           // the header and the body's choice
//       focusRings: view.focusRings
//       KeyContext.name: "Library"; KeyContext.target: view
//       Focus.handle: view.focusHandle
//   }
//   // and below it: ButtonBase { focusRings: ...; tabIndex: ... }
//
// Each part of the window keeps its state and properties in its own section
// below; the parts with a class of their own (the root frame, the library
// page, the covers) keep their code in their own files.
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <QObject>
#include <QPointer>
#include <QString>

#include "launcher/ui_kit/actions.h"
#include "launcher/ui_kit/focus.h"
#include "launcher/ui_kit/key_dispatcher.h"
#include "launcher/ui_kit/shared.h"
#include "launcher/views/game_card.h"
#include "launcher/views/library_page_view.h"
#include "launcher/views/root_frame.h"

class QQuickWindow;

namespace olvane_launcher {

class LibraryView : public QObject, public ActionTarget {
  Q_OBJECT
  Q_PROPERTY(olvane_launcher::FocusHandle* focusHandle READ focus_handle_object CONSTANT)
  Q_PROPERTY(olvane_launcher::ScrollHandle* shelfScroll READ shelf_scroll_object CONSTANT)
  Q_PROPERTY(QString fontFamily READ font_family CONSTANT)
  Q_PROPERTY(bool focusRings READ focus_rings_on NOTIFY rendered)
  Q_PROPERTY(QString selectedGame READ selected_game_text NOTIFY rendered)
  Q_PROPERTY(int renders READ renders NOTIFY rendered)
  Q_PROPERTY(olvane_launcher::RootFrame* rootFrame READ root_frame CONSTANT)
  Q_PROPERTY(QObject* libraryPage READ library_page_qobject CONSTANT)
  Q_PROPERTY(QObject* covers READ covers_qobject CONSTANT)

 public:
  // The view of `window` (which becomes its parent) over a copy of `shared`.
  // Reads selected-game from the data folder (at most 4 KiB, UTF-8; else
  // absent) and watches the window's activation (refresh_on_activation).
  LibraryView(Shared shared, QQuickWindow& window);
  ~LibraryView() override;

  // ---- the record ----
  const Shared shared;
  std::optional<std::string> selected_game;
  // A failure text that the header's notice shows (restart_into_update).
  std::optional<std::string> error;
  FocusHandle* const focus_handle;
  ScrollHandle* const shelf_scroll;
  bool focus_rings = false;
  // The header, the sign-in card's lifetime and the one refresh per sign-in
  // (its refresh_started()): root_frame.h.
  RootFrame* const root_frame_object;

  QQuickWindow& window() const { return window_; }

  // Asks for one render on a later turn of the event loop.
  void notify();
  // Renders now, as notify's turn would: the window's first frame must
  // already show the page or the card, not an empty body.
  void render_now();
  // Reads the shared objects and updates what QML shows; then rendered().
  // Called by notify's queued turn.
  void render();

  // ---- selection and window keys ----
  // Selects the game, writes its id to selected-game (failures ignored) and
  // notifies.
  void select_game(const std::string& id);
  // The previous (-1) or next (+1) game of a fresh list of rows, clamped at
  // both ends; also asks shelf_scroll to bring it into view. Nothing with no
  // games.
  void select_by(int offset);
  // The six window actions: SelectPrevious, SelectNext, FocusNext,
  // FocusPrevious, Minimize, CloseWindow.
  bool on_action(const Action& action) override;
  // Every mouse press in the window, before any item sees it: hides the
  // focus rings (notifying only when they were shown).
  void clear_focus_rings();

  // ---- the header's notice of a link the system could not open ----
  // Shows the text in the header's notice (in the place of the offline
  // text; a failed restart's text stays) and redraws.
  void show_url_notice(std::string text);
  // Takes that notice away again, if it still shows.
  void clear_url_notice();

  // ---- root view and header (root_frame.h) ----
  RootFrame* root_frame() const { return root_frame_object; }
  // "Sign out": asks "Sign out of the launcher?" on the view's window and,
  // when "Sign out" is chosen, signs out on the run time (detached). The view
  // is not touched: the sign-out's change notice redraws it with the sign-in
  // card.
  void sign_out_clicked();
  // "Restart to update the launcher to {}": swaps the staged update in,
  // starts it and quits; a failure's text goes to the view's error (the
  // header's notice) and the view redraws.
  void restart_clicked();

  // ---- library page (library_page_view.h) ----
  // The page below the header while signed in: its keyed models stay across
  // renders, so the focused button, the hover and the shelf's scroll stay.
  LibraryPageView* const library_page_object;
  // Draws the page of a fresh list of rows for the view's selection.
  void library_page(const std::vector<GameRow>& rows);
  QObject* library_page_qobject() const;

  // ---- cards and covers (game_card.h) ----
  // The covers map: each cover this view's cards and backdrop need, loaded
  // once on the run time; empty when the view is made, gone with it.
  CoverSource* const covers;
  QObject* covers_qobject() const { return covers; }

  // ---- for QML ----
  FocusHandle* focus_handle_object() const { return focus_handle; }
  ScrollHandle* shelf_scroll_object() const { return shelf_scroll; }
  QString font_family() const;
  bool focus_rings_on() const { return focus_rings; }
  QString selected_game_text() const;
  // How many renders ran (tests wait on it).
  int renders() const { return renders_; }

  Q_SIGNAL void rendered();

 private:
  RootFrame::Hooks root_hooks();
  LibraryPageView::Hooks library_page_hooks();

  QQuickWindow& window_;
  // The last link notice shown: `error` holds it until a link opens (a
  // failed restart's text is another one and stays).
  std::string url_notice_;
  bool render_queued_ = false;
  int renders_ = 0;
};

// "Couldn't open a browser for {url}".
std::string url_failure_notice(const std::string& url);

// Makes LibraryView and the shell's types (KeyContext, Focus, FocusHandle,
// ScrollHandle) known to QML; once per process, before the first window.
void register_library_view_types();

}  // namespace olvane_launcher
