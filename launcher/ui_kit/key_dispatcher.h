#pragma once
// Keys to actions. A keystroke is resolved through the key bindings of the
// key contexts on the path from the focused item up to the window's root:
// the innermost context that binds the keystroke wins. The action is then
// offered to the action targets on that same path, innermost first, until one
// takes it.
//
// In QML an item declares a key context and/or an action target with the
// attached type KeyContext (import Olvane):
//
//   Rectangle {
//       KeyContext.name: "Library"     // a key context (optional)
//       KeyContext.target: view        // a QObject that is an ActionTarget
//   }
//
// A C++ item that is itself an ActionTarget needs no target: the dispatcher
// asks every item on the path whether it is one. From C++:
// KeyContext::of(item)->set_name("TextField").
//
// The KeyDispatcher is an event filter on each main window (open_main_window
// installs it). It sees every key press before Qt does:
// - Tab and Shift-Tab never reach Qt's own focus chain (the bound actions
//   launcher::FocusNext / FocusPrevious move the focus instead);
// - a keystroke whose action a target takes is consumed;
// - any other key goes on to the focused item as usual (typed text, Space and
//   Enter on a focused button: ButtonBase.qml clicks on them).
// It also offers every mouse button press to its press listeners before any
// item sees it, without consuming it.
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include "launcher/ui_kit/actions.h"

class QQuickItem;
class QQuickWindow;

namespace olvane_launcher {

// ---- keystrokes and bindings (no display needed) ----------------------------

// The keystroke text of a Qt key with its modifiers, in the bindings'
// notation: modifiers in the order "ctrl-", "alt-", "shift-", "super-", then
// the key's lower-case name ("left", "tab", "enter", "a", "f5"). Return and
// the keypad's Enter are both "enter"; Qt's Backtab is "shift-tab"; the keypad
// modifier is ignored. None for a key that is only a modifier or has no name.
std::optional<std::string> keystroke_text(int qt_key, Qt::KeyboardModifiers modifiers);

struct KeyBinding {
  std::string keystroke;
  Action action;
  std::string_view context;  // "Library", "TextField" or "Account"
};

inline constexpr std::string_view library_context = "Library";
inline constexpr std::string_view text_field_context = "TextField";
inline constexpr std::string_view account_context = "Account";

// The program's bindings, in registration order.
const std::vector<KeyBinding>& key_bindings();

// The action that `keystroke` gives with the key contexts `contexts`
// (innermost first): the binding of the innermost context that binds the
// keystroke. None when no context on the path binds it.
std::optional<Action> resolve_keystroke(std::string_view keystroke, std::span<const std::string> contexts);

// ---- action targets ---------------------------------------------------------

// Receives the actions dispatched along the focus path. Return true when the
// action was handled: it then goes no further and its key is consumed.
class ActionTarget {
 public:
  virtual ~ActionTarget() = default;
  virtual bool on_action(const Action& action) = 0;
};

// The attached type behind `KeyContext.name` and `KeyContext.target`.
class KeyContext : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString name READ name WRITE set_name NOTIFY changed)
  Q_PROPERTY(QObject* target READ target WRITE set_target NOTIFY changed)
  QML_ATTACHED(KeyContext)

 public:
  explicit KeyContext(QObject* parent = nullptr) : QObject(parent) {}
  static KeyContext* qmlAttachedProperties(QObject* object) { return new KeyContext(object); }

  // The item's attached object, made when it has none.
  static KeyContext* of(QQuickItem* item);
  // The item's attached object, or null.
  static KeyContext* find(const QQuickItem* item);

  QString name() const { return name_; }
  void set_name(const QString& name);
  QObject* target() const { return target_; }
  void set_target(QObject* target);
  // The target as an ActionTarget, or null.
  ActionTarget* action_target() const;

  Q_SIGNAL void changed();

 private:
  QString name_;
  QPointer<QObject> target_;
};

// The items from `item` up to the root, innermost first.
std::vector<QQuickItem*> item_path(QQuickItem* item);

// The key context names on a path, innermost first.
std::vector<std::string> context_names(std::span<QQuickItem* const> path);

// Offers the action to the targets on the path, innermost first; true when
// one took it. An item is a target when its KeyContext has one or when the
// item itself is an ActionTarget.
bool dispatch_action(std::span<QQuickItem* const> path, const Action& action);

// ---- the window's filter ----------------------------------------------------

class KeyDispatcher : public QObject {
 public:
  // Filters `window`'s events for as long as both live; owned by the window.
  static KeyDispatcher* install(QQuickWindow& window);
  static KeyDispatcher* of(const QQuickWindow& window);

  // Runs `listener` (scene position) for every mouse button press in the
  // window, before any item sees it; the press is never consumed. It stops
  // when `context` is destroyed.
  void add_press_listener(QObject* context, std::function<void(QPointF)> listener);

  // Resolves and dispatches one keystroke on the window's focus path, as a
  // key press does; true when a target took the action.
  bool dispatch_keystroke(std::string_view keystroke);

  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  explicit KeyDispatcher(QQuickWindow& window);

  QQuickWindow& window_;
  struct PressListener {
    QPointer<QObject> context;
    std::function<void(QPointF)> listener;
  };
  std::vector<PressListener> press_listeners_;
};

}  // namespace olvane_launcher
