#include "platform/app_id.h"

namespace platform {

// X11 and Wayland take the id from the toolkit (the desktop file name).
std::string set_application_id(std::string_view) { return {}; }

std::string application_id() { return {}; }

}  // namespace platform
