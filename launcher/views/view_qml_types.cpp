#include "launcher/views/view_qml_types.h"

#include <QtQml>

#include "launcher/ui_kit/qml_types.h"
#include "launcher/views/cover_box.h"
#include "launcher/views/keyed_list_model.h"
#include "launcher/views/text_element.h"
#include "launcher/views/text_field_input.h"
#include "launcher/views/text_field_view.h"
#include "launcher/views/wordmark_item.h"

namespace olvane_launcher {

void register_view_qml_types() {
  // The initialiser of a function-local static runs once, on the first call, so later calls
  // register nothing again.
  static const bool registered = [] {
    register_ui_types();  // the shell's Focus and KeyContext, which view QML uses
    qmlRegisterType<WordmarkItem>("Olvane.Views", 1, 0, "Wordmark");
    qmlRegisterType<CoverBox>("Olvane.Views", 1, 0, "CoverBox");
    qmlRegisterUncreatableType<EncodedCover>("Olvane.Views", 1, 0, "EncodedCover",
                                             QStringLiteral("covers come from the view's covers map"));
    qmlRegisterUncreatableType<KeyedListModel>("Olvane.Views", 1, 0, "KeyedListModel",
                                               QStringLiteral("made by the views"));
    qmlRegisterType<TextFieldInput>("Olvane.Views", 1, 0, "TextFieldInput");
    qmlRegisterType<TextElement>("Olvane.Views", 1, 0, "TextElement");
    qmlRegisterUncreatableType<TextFieldView>("Olvane.Views", 1, 0, "TextFieldView",
                                              QStringLiteral("made in C++ over a field's model"));
    return true;
  }();
  (void)registered;
}

}  // namespace olvane_launcher
