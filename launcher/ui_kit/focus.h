#pragma once
// Keyboard focus: focus handles and the window-wide Tab order.
//
// A FocusHandle is a C++ object that a view owns; QML binds it to the item
// that takes the focus:
//
//   Item { Focus.handle: view.focusHandle }
//
// handle->focus() gives that item the keyboard focus. When the item does not
// exist yet (its delegate is made on the next QML pass) or is not in a window
// yet, the request waits and is carried out as soon as the handle is bound to
// an item in a window. A later request on any other handle replaces a waiting
// one, and so does the user's own move of the focus with Tab or Shift-Tab.
//
// Tab stops: every visible and enabled item with `Focus.tabStop: true` or
// Qt's `activeFocusOnTab: true`, with its `Focus.tabIndex` (unset counts as
// 0). Qt's own Tab handling never runs (the key dispatcher takes Tab), so
// this order is the only one. The order sorts the
// stops by tab index, ties in item-tree order (depth first, children in
// their stacking order), and wraps at both ends. From an item that is not a
// stop (or inside none), Tab goes to the first stop and Shift-Tab to the last.
//
//   Rectangle { Focus.tabStop: true; Focus.tabIndex: 10 }
//
// move_focus(window, forward) is what launcher::FocusNext / FocusPrevious do.
#include <cstddef>
#include <optional>
#include <span>

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

class QQuickItem;
class QQuickWindow;

namespace olvane_launcher {

class FocusHandle : public QObject {
  Q_OBJECT
  // True while the bound item holds the window's active focus.
  Q_PROPERTY(bool focused READ is_focused NOTIFY focusedChanged)

 public:
  explicit FocusHandle(QObject* parent = nullptr);
  ~FocusHandle() override;

  // Gives the bound item the keyboard focus, now or once it exists.
  Q_INVOKABLE void focus();
  bool is_focused() const;
  // True while the focused item is the bound item or inside it.
  bool contains_focus() const;
  // Whether a request waits for an item.
  bool is_pending() const { return pending_; }
  // Drops every waiting request (the user moved the focus).
  static void drop_pending_requests();

  QQuickItem* item() const;
  // Binds the handle to an item (the Focus attached type does this); a
  // waiting request is carried out. Null unbinds.
  void bind(QQuickItem* item);

  Q_SIGNAL void focusedChanged();

 private:
  void apply_pending();

  QPointer<QQuickItem> item_;
  QMetaObject::Connection focus_connection_;
  QMetaObject::Connection window_connection_;
  bool pending_ = false;
};

// The attached type behind `Focus.handle`, `Focus.tabStop`, `Focus.tabIndex`.
class Focus : public QObject {
  Q_OBJECT
  Q_PROPERTY(olvane_launcher::FocusHandle* handle READ handle WRITE set_handle NOTIFY changed)
  Q_PROPERTY(bool tabStop READ tab_stop WRITE set_tab_stop NOTIFY changed)
  Q_PROPERTY(int tabIndex READ tab_index WRITE set_tab_index NOTIFY changed)
  QML_ATTACHED(Focus)

 public:
  explicit Focus(QObject* parent = nullptr) : QObject(parent) {}
  static Focus* qmlAttachedProperties(QObject* object) { return new Focus(object); }

  static Focus* of(QQuickItem* item);
  static Focus* find(const QQuickItem* item);

  FocusHandle* handle() const { return handle_; }
  void set_handle(FocusHandle* handle);
  bool tab_stop() const { return tab_stop_; }
  void set_tab_stop(bool stop);
  int tab_index() const { return tab_index_; }
  void set_tab_index(int index);

  Q_SIGNAL void changed();

 private:
  QPointer<FocusHandle> handle_;
  bool tab_stop_ = false;
  int tab_index_ = 0;
};

// The Tab order over stops given in item-tree order by their tab indices:
// the position of the stop that Tab (forward) or Shift-Tab leaves `current`
// for. `current` is none when the focus is on no stop. None without stops.
std::optional<std::size_t> next_tab_stop(std::span<const int> tab_indices, std::optional<std::size_t> current,
                                         bool forward);

// The window's stops in item-tree order.
std::vector<QQuickItem*> tab_stops(QQuickWindow& window);

// Moves the window's keyboard focus to the next (or previous) stop; false
// when the window has no stop.
bool move_focus(QQuickWindow& window, bool forward);

// A scroll request for a list: the view leaves the index of the item to bring
// into view (with the least scrolling); the list carries it out after its
// next layout. QML:
//   ListView {
//       Connections { target: view.shelfScroll; function onRequested() { ... } }
//       // on each layout: const i = view.shelfScroll.take(); if (i >= 0) positionViewAtIndex(i, ListView.Contain)
//   }
class ScrollHandle : public QObject {
  Q_OBJECT
  Q_PROPERTY(int requestedIndex READ requested_index NOTIFY requested)

 public:
  explicit ScrollHandle(QObject* parent = nullptr) : QObject(parent) {}

  // Leaves a request to bring item `index` into view, replacing an earlier one.
  void scroll_to_item(int index);
  // The waiting request, or -1.
  int requested_index() const { return requested_; }
  // Takes the waiting request (-1 when none).
  Q_INVOKABLE int take();

  Q_SIGNAL void requested();

 private:
  int requested_ = -1;
};

}  // namespace olvane_launcher
