#include "launcher/theme/theme.h"

#include <cstdio>

namespace olvane_launcher {

std::string colour_hex(Rgba colour) {
  char text[10];
  if (colour.a == 255) {
    std::snprintf(text, sizeof text, "#%02X%02X%02X", colour.r, colour.g, colour.b);
  } else {
    std::snprintf(text, sizeof text, "#%02X%02X%02X%02X", colour.a, colour.r, colour.g, colour.b);
  }
  return text;
}

std::string colour_argb(Rgba colour) {
  char text[10];
  std::snprintf(text, sizeof text, "#%02X%02X%02X%02X", colour.a, colour.r, colour.g, colour.b);
  return text;
}

}  // namespace olvane_launcher
