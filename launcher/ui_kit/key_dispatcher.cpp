/*
 * Turns a window's key presses into actions and passes its mouse presses to listeners. The event
 * filter gets a key's text from keystroke_text, then dispatch_keystroke walks from the focused
 * item to the root, looks the text up in key_bindings under the context names found there, and
 * offers the action to the targets on that same path. The binding table is built once and shared,
 * while each window has its own dispatcher and listener list. Handlers and listeners may destroy
 * objects, so targets and listener contexts are held through QPointer.
 */
#include "launcher/ui_kit/key_dispatcher.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/qqml.h>

#include "launcher/ui_kit/focus.h"

namespace olvane_launcher {
namespace {

std::optional<std::string> key_name(int key) {
  switch (key) {
    case Qt::Key_Left: return "left";
    case Qt::Key_Right: return "right";
    case Qt::Key_Up: return "up";
    case Qt::Key_Down: return "down";
    case Qt::Key_Tab: return "tab";
    case Qt::Key_Backtab: return "tab";
    case Qt::Key_Return:
    case Qt::Key_Enter: return "enter";
    case Qt::Key_Backspace: return "backspace";
    case Qt::Key_Delete: return "delete";
    case Qt::Key_Home: return "home";
    case Qt::Key_End: return "end";
    case Qt::Key_PageUp: return "pageup";
    case Qt::Key_PageDown: return "pagedown";
    case Qt::Key_Escape: return "escape";
    case Qt::Key_Space: return "space";
    case Qt::Key_Insert: return "insert";
    default: break;
  }
  // Qt numbers the F keys consecutively: Key_F5 - Key_F1 + 1 is 5, which gives "f5".
  if (key >= Qt::Key_F1 && key <= Qt::Key_F35) return "f" + std::to_string(key - Qt::Key_F1 + 1);
  // Qt's letter codes are the upper-case ones with or without shift: Key_C is two past Key_A and
  // gives "c". Shift is carried by the modifiers alone.
  if (key >= Qt::Key_A && key <= Qt::Key_Z) return std::string(1, static_cast<char>('a' + (key - Qt::Key_A)));
  // Other printable ASCII keys (digits, punctuation) by their character.
  if (key > Qt::Key_Space && key < 0x7f) return std::string(1, static_cast<char>(key));
  return std::nullopt;
}

}  // namespace

std::optional<std::string> keystroke_text(int qt_key, Qt::KeyboardModifiers modifiers) {
  std::optional<std::string> name = key_name(qt_key);
  if (!name) return std::nullopt;
  // Backtab is Shift-Tab whether or not the platform reports the shift.
  if (qt_key == Qt::Key_Backtab) modifiers |= Qt::ShiftModifier;
  text_field::Modifiers words;
  // On macOS Qt by default reports Command as ControlModifier and the Control key as MetaModifier,
  // so "ctrl-" means Command there.
  words.control = modifiers.testFlag(Qt::ControlModifier);
  words.alt = modifiers.testFlag(Qt::AltModifier);
  words.shift = modifiers.testFlag(Qt::ShiftModifier);
  words.super = modifiers.testFlag(Qt::MetaModifier);
  return text_field::keystroke_text(*name, words);
}

// Built on the first call and never changed, so the reference stays valid. The context views point
// at the header's constants, which outlive the table.
const std::vector<KeyBinding>& key_bindings() {
  static const std::vector<KeyBinding> bindings = [] {
    std::vector<KeyBinding> all = {
        {"left", launcher::SelectPrevious{}, library_context},
        {"right", launcher::SelectNext{}, library_context},
        {"up", launcher::SelectPrevious{}, library_context},
        {"down", launcher::SelectNext{}, library_context},
        {"tab", launcher::FocusNext{}, library_context},
        {"shift-tab", launcher::FocusPrevious{}, library_context},
    };
    // The text field's own, in their order.
    for (const text_field::KeyBinding& binding : text_field::key_bindings()) {
      // The text field has its own action variant; the visit rewraps whichever alternative it
      // holds as the wider Action. An alternative that Action can't hold fails to compile here.
      Action action = std::visit([](const auto& value) -> Action { return value; }, binding.action);
      all.push_back({binding.keystroke, action, text_field_context});
    }
    // These stop the search at the account context. With contexts {"Account", "Library"}, "up"
    // gives Ignore and never reaches the library's SelectPrevious.
    all.push_back({"up", account::Ignore{}, account_context});
    all.push_back({"down", account::Ignore{}, account_context});
    return all;
  }();
  return bindings;
}

// The outer loop runs over contexts, so nearness beats table order. With {"Account", "Library"},
// "left" finds nothing under Account and falls through to the library's SelectPrevious.
std::optional<Action> resolve_keystroke(std::string_view keystroke, std::span<const std::string> contexts) {
  for (const std::string& context : contexts) {
    // Within a context a later binding of the same keystroke would win.
    std::optional<Action> found;
    for (const KeyBinding& binding : key_bindings()) {
      if (binding.context == context && binding.keystroke == keystroke) found = binding.action;
    }
    if (found) return found;
  }
  return std::nullopt;
}

// ---- KeyContext ---------------------------------------------------------------

KeyContext* KeyContext::of(QQuickItem* item) {
  return qobject_cast<KeyContext*>(qmlAttachedPropertiesObject<KeyContext>(item, true));
}

// Passing false keeps lookups from creating anything, so walking a path doesn't leave an attached
// object on every item it passes.
KeyContext* KeyContext::find(const QQuickItem* item) {
  return qobject_cast<KeyContext*>(qmlAttachedPropertiesObject<KeyContext>(item, false));
}

void KeyContext::set_name(const QString& name) {
  if (name == name_) return;
  name_ = name;
  Q_EMIT changed();
}

void KeyContext::set_target(QObject* target) {
  if (target == target_) return;
  target_ = target;
  Q_EMIT changed();
}

// ActionTarget is not a QObject, so this is a cross-cast that works only when the target's class
// derives from both. A destroyed target reads as null and gives null.
ActionTarget* KeyContext::action_target() const { return dynamic_cast<ActionTarget*>(target_.data()); }

// Follows the visual parent, not the QObject parent. A null item gives an empty path.
std::vector<QQuickItem*> item_path(QQuickItem* item) {
  std::vector<QQuickItem*> path;
  for (; item != nullptr; item = item->parentItem()) path.push_back(item);
  return path;
}

// Items without a named context are skipped, so positions here don't match positions in the path.
std::vector<std::string> context_names(std::span<QQuickItem* const> path) {
  std::vector<std::string> names;
  for (QQuickItem* item : path) {
    if (KeyContext* context = KeyContext::find(item); context != nullptr && !context->name().isEmpty()) {
      names.push_back(context->name().toStdString());
    }
  }
  return names;
}

bool dispatch_action(std::span<QQuickItem* const> path, const Action& action) {
  // Copies of the path's targets first: a handler may destroy items.
  std::vector<QPointer<QObject>> targets;
  for (QQuickItem* item : path) {
    // An item that is a target itself goes ahead of the target its KeyContext names.
    if (dynamic_cast<ActionTarget*>(item) != nullptr) targets.emplace_back(item);
    if (KeyContext* context = KeyContext::find(item); context != nullptr && context->action_target() != nullptr) {
      targets.emplace_back(context->target());
    }
  }
  for (const QPointer<QObject>& target : targets) {
    // An earlier handler that declined the action may still have destroyed this target.
    if (target.isNull()) continue;
    if (auto* handler = dynamic_cast<ActionTarget*>(target.data()); handler != nullptr && handler->on_action(action)) {
      return true;
    }
  }
  return false;
}

// ---- KeyDispatcher ------------------------------------------------------------

KeyDispatcher::KeyDispatcher(QQuickWindow& window) : QObject(&window), window_(window) {
  setObjectName(QStringLiteral("olvane-key-dispatcher"));
  window.installEventFilter(this);
}

// Asking of() first keeps a second call from adding another filter, which would dispatch each key
// again when the first didn't consume it.
KeyDispatcher* KeyDispatcher::install(QQuickWindow& window) {
  if (KeyDispatcher* existing = of(window)) return existing;
  return new KeyDispatcher(window);
}

// The class has no Q_OBJECT, so the child is recognised by the object name set in the constructor.
// The static_cast relies on no other child of the window using that name.
KeyDispatcher* KeyDispatcher::of(const QQuickWindow& window) {
  for (QObject* child : window.children()) {
    if (child->objectName() == QLatin1String("olvane-key-dispatcher")) return static_cast<KeyDispatcher*>(child);
  }
  return nullptr;
}

void KeyDispatcher::add_press_listener(QObject* context, std::function<void(QPointF)> listener) {
  press_listeners_.push_back({context, std::move(listener)});
}

bool KeyDispatcher::dispatch_keystroke(std::string_view keystroke) {
  QQuickItem* focused = window_.activeFocusItem();
  // With nothing focused the path is just the window's content item, so a context or target
  // attached there still works.
  if (focused == nullptr) focused = window_.contentItem();
  const std::vector<QQuickItem*> path = item_path(focused);
  const std::vector<std::string> contexts = context_names(path);
  std::optional<Action> action = resolve_keystroke(keystroke, contexts);
  if (!action) return false;
  return dispatch_action(path, *action);
}

bool KeyDispatcher::eventFilter(QObject* watched, QEvent* event) {
  if (watched != &window_) return false;
  switch (event->type()) {
    case QEvent::KeyPress: {
      auto* key = static_cast<QKeyEvent*>(event);
      const bool tab = key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab;
      std::optional<std::string> keystroke = keystroke_text(key->key(), key->modifiers());
      const bool taken = keystroke && dispatch_keystroke(*keystroke);
      // Tab is consumed even when unbound or declined, and with any modifiers, so Ctrl+Tab stops
      // here too.
      return taken || tab;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
      const QPointF position = static_cast<QMouseEvent*>(event)->scenePosition();
      std::erase_if(press_listeners_, [](const PressListener& entry) { return entry.context.isNull(); });
      // Iterating over a copy lets a listener call add_press_listener, which could otherwise
      // reallocate the vector during the loop. The context is checked again below because an
      // earlier listener may have destroyed it.
      const std::vector<PressListener> listeners = press_listeners_;
      for (const PressListener& entry : listeners) {
        if (!entry.context.isNull()) entry.listener(position);
      }
      return false;
    }
    default:
      return false;
  }
}

}  // namespace olvane_launcher
