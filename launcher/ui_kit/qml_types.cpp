/*
 * Registers the kit's C++ types with the QML engine under one module name and version.
 */
#include "launcher/ui_kit/qml_types.h"

#include <QtQml/qqml.h>

#include "launcher/ui_kit/focus.h"
#include "launcher/ui_kit/key_dispatcher.h"
#include "launcher/ui_kit/theme_object.h"

namespace olvane_launcher {

void register_ui_types() {
  // The static's initialiser runs on the first call only, which is what makes repeated calls
  // harmless.
  static const bool registered = [] {
    qmlRegisterUncreatableType<KeyContext>(qml_module, 1, 0, "KeyContext", "KeyContext is attached");
    qmlRegisterUncreatableType<Focus>(qml_module, 1, 0, "Focus", "Focus is attached");
    qmlRegisterUncreatableType<FocusHandle>(qml_module, 1, 0, "FocusHandle", "views make focus handles");
    qmlRegisterUncreatableType<ScrollHandle>(qml_module, 1, 0, "ScrollHandle", "views make scroll handles");
    // Only the factory is registered here; the engine calls it when QML first uses Theme.
    qmlRegisterSingletonType<ThemeObject>(qml_module, 1, 0, "Theme", &ThemeObject::create);
    return true;
  }();
  (void)registered;
}

}  // namespace olvane_launcher
