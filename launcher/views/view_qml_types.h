#pragma once
// Makes the views' C++ items known to QML; once per process, before the
// first window loads.
namespace olvane_launcher {
void register_view_qml_types();
}
