/*
 * Carries keyboard focus between C++ views and QML items. A focus request is a flag on a handle,
 * carried out once the handle has an item in a window; binding the handle and the item entering a
 * window both retry it. Handles share one list in the UI state, through which a new request or a
 * Tab move cancels those still waiting. Tab moves collect the window's stops afresh each time, so
 * no order is kept that could go stale.
 */
#include "launcher/ui_kit/focus.h"

#include <algorithm>
#include <numeric>
#include <vector>

#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/qqml.h>

#include "launcher/ui_kit/shared.h"

namespace olvane_launcher {
namespace {

// Every live handle, on the UI thread: a new request replaces a waiting one.
std::vector<FocusHandle*>& live_handles() { return ui_state().focus_handles; }

void collect_stops(QQuickItem* item, std::vector<QQuickItem*>& stops) {
  // Returning here skips the whole subtree, so a stop inside a hidden or disabled item is left out
  // as well.
  if (!item->isVisible() || !item->isEnabled()) return;
  // Looks up without creating, so that walking the tree does not attach a Focus object to every
  // item it passes.
  Focus* focus = Focus::find(item);
  if ((focus != nullptr && focus->tab_stop()) || item->activeFocusOnTab()) stops.push_back(item);
  for (QQuickItem* child : item->childItems()) collect_stops(child, stops);
}

}  // namespace

// ---- FocusHandle --------------------------------------------------------------

FocusHandle::FocusHandle(QObject* parent) : QObject(parent) { live_handles().push_back(this); }

// Other handles write through the pointers in this list, so a handle must leave it before it is
// gone.
FocusHandle::~FocusHandle() { std::erase(live_handles(), this); }

void FocusHandle::focus() {
  // The others are cancelled even when this request can be met at once; otherwise an item made
  // later could pull the focus away again.
  for (FocusHandle* other : live_handles()) {
    if (other != this) other->pending_ = false;
  }
  pending_ = true;
  apply_pending();
}

void FocusHandle::drop_pending_requests() {
  for (FocusHandle* handle : live_handles()) handle->pending_ = false;
}

void FocusHandle::apply_pending() {
  if (!pending_ || item_.isNull() || item_->window() == nullptr) return;
  // Cleared before the focus moves, because the move runs signal handlers, and a request one of
  // them makes must not be wiped out afterwards.
  pending_ = false;
  item_->forceActiveFocus(Qt::OtherFocusReason);
}

QQuickItem* FocusHandle::item() const { return item_.data(); }

bool FocusHandle::is_focused() const {
  return !item_.isNull() && item_->window() != nullptr && item_->window()->activeFocusItem() == item_.data();
}

bool FocusHandle::contains_focus() const {
  if (item_.isNull() || item_->window() == nullptr) return false;
  QQuickItem* focused = item_->window()->activeFocusItem();
  return focused != nullptr && (focused == item_.data() || item_->isAncestorOf(focused));
}

// Unbinding with null keeps a waiting request, which then goes to the next item bound. The old
// item's connections are cut first, so that its later focus or window changes no longer reach this
// handle.
void FocusHandle::bind(QQuickItem* item) {
  if (item == item_.data()) return;
  QObject::disconnect(focus_connection_);
  QObject::disconnect(window_connection_);
  item_ = item;
  if (item != nullptr) {
    focus_connection_ = connect(item, &QQuickItem::activeFocusChanged, this, [this] { Q_EMIT focusedChanged(); });
    // An item can be bound before it is in a window; this retries the request when it enters one.
    window_connection_ = connect(item, &QQuickItem::windowChanged, this, [this] { apply_pending(); });
  }
  Q_EMIT focusedChanged();
  apply_pending();
}

// ---- Focus --------------------------------------------------------------------

Focus* Focus::of(QQuickItem* item) { return qobject_cast<Focus*>(qmlAttachedPropertiesObject<Focus>(item, true)); }

Focus* Focus::find(const QQuickItem* item) {
  return qobject_cast<Focus*>(qmlAttachedPropertiesObject<Focus>(item, false));
}

void Focus::set_handle(FocusHandle* handle) {
  if (handle == handle_) return;
  auto* item = qobject_cast<QQuickItem*>(parent());
  // The old handle is released only while it still points at this item. If another item has bound
  // it meanwhile, unbinding here would break that newer binding.
  if (!handle_.isNull() && handle_->item() == item) handle_->bind(nullptr);
  handle_ = handle;
  if (handle != nullptr) handle->bind(item);
  Q_EMIT changed();
}

void Focus::set_tab_stop(bool stop) {
  if (stop == tab_stop_) return;
  tab_stop_ = stop;
  Q_EMIT changed();
}

void Focus::set_tab_index(int index) {
  if (index == tab_index_) return;
  tab_index_ = index;
  Q_EMIT changed();
}

// ---- Tab order ----------------------------------------------------------------

std::optional<std::size_t> next_tab_stop(std::span<const int> tab_indices, std::optional<std::size_t> current,
                                         bool forward) {
  const std::size_t count = tab_indices.size();
  if (count == 0) return std::nullopt;
  std::vector<std::size_t> order(count);
  std::iota(order.begin(), order.end(), std::size_t{0});
  // The sort must be stable to keep equal indices in tree order. Indices {10, 0, 10} give the
  // order 1, 0, 2: from stop 0, forward leads to stop 2 and backward to stop 1.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return tab_indices[a] < tab_indices[b]; });
  auto at = current ? std::find(order.begin(), order.end(), *current) : order.end();
  if (at == order.end()) return forward ? order.front() : order.back();
  const std::size_t position = static_cast<std::size_t>(at - order.begin());
  // Adding count before subtracting keeps the unsigned value from wrapping below zero: with three
  // stops, backward from position 0 gives (0 + 3 - 1) % 3 = 2, the last.
  return order[forward ? (position + 1) % count : (position + count - 1) % count];
}

std::vector<QQuickItem*> tab_stops(QQuickWindow& window) {
  std::vector<QQuickItem*> stops;
  if (window.contentItem() != nullptr) collect_stops(window.contentItem(), stops);
  return stops;
}

bool move_focus(QQuickWindow& window, bool forward) {
  const std::vector<QQuickItem*> stops = tab_stops(window);
  std::vector<int> indices;
  indices.reserve(stops.size());
  for (QQuickItem* stop : stops) {
    const Focus* focus = Focus::find(stop);
    // A stop known only by activeFocusOnTab may have no Focus object and then sorts as 0.
    indices.push_back(focus != nullptr ? focus->tab_index() : 0);
  }
  // The stop that holds the focus, or the innermost one around it.
  std::optional<std::size_t> current;
  // Walking up from the focused item finds the nearest stop first, so Tab from inside a composite
  // control moves on from that control.
  for (QQuickItem* item = window.activeFocusItem(); item != nullptr && !current; item = item->parentItem()) {
    auto at = std::find(stops.begin(), stops.end(), item);
    if (at != stops.end()) current = static_cast<std::size_t>(at - stops.begin());
  }
  std::optional<std::size_t> next = next_tab_stop(indices, current, forward);
  if (!next) return false;
  // The user's move wins: a request still waiting for its item would otherwise take the focus back
  // when the item appears.
  FocusHandle::drop_pending_requests();
  stops[*next]->forceActiveFocus(Qt::TabFocusReason);
  return true;
}

// ---- ScrollHandle -------------------------------------------------------------

void ScrollHandle::scroll_to_item(int index) {
  requested_ = index;
  Q_EMIT requested();
}

int ScrollHandle::take() {
  const int index = requested_;
  // Reset so that a request is carried out once, and later layouts do not undo the user's own
  // scrolling.
  requested_ = -1;
  return index;
}

}  // namespace olvane_launcher
