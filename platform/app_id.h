#pragma once
// The id under which the desktop groups the program's windows (taskbar,
// window switcher, pinned shortcuts).
#include <string>
#include <string_view>

namespace platform {

// Sets the running process's application id ("com.olvane.launcher"): on
// Windows its explicit AppUserModelID, set before the first window opens.
// Elsewhere the UI toolkit's desktop file name carries it and this does
// nothing. The system's text of why it failed, or empty.
std::string set_application_id(std::string_view id);

// The id set for this process, or empty (Windows; elsewhere always empty).
std::string application_id();

}  // namespace platform
