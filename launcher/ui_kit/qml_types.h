#pragma once
// The C++ types QML sees under `import Olvane`: KeyContext and Focus
// (attached), FocusHandle and ScrollHandle (uncreatable). The views add
// their own with register_view_types (launcher/views/view_qml_types.h).
// Both run once, before the first window loads its QML (open_main_window
// calls them); calling again does nothing.
namespace olvane_launcher {

inline constexpr char qml_module[] = "Olvane";

void register_ui_types();

}  // namespace olvane_launcher
