/*
 * Converts palette colours to QColor and makes the object behind QML's Theme.
 */
#include "launcher/ui_kit/theme_object.h"

namespace olvane_launcher {

QColor qt_colour(Rgba colour) { return QColor(colour.r, colour.g, colour.b, colour.a); }

QObject* ThemeObject::create(QQmlEngine*, QJSEngine*) { return new ThemeObject; }

}  // namespace olvane_launcher
