#include "core/common/format_size.h"

#include <cmath>
#include <cstdio>

namespace launcher_core {

std::string format_size(std::uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  static const char* units[] = {"KB", "MB", "GB", "TB"};
  double x = static_cast<double>(bytes) / 1024.0;
  std::size_t unit = 0;
  while (x >= 1024.0 && unit < 3) {
    x /= 1024.0;
    ++unit;
  }
  char text[64];
  if (x < 10.0) {
    // printf rounds to the nearest tenth, an exact tie to the even digit.
    std::snprintf(text, sizeof text, "%.1f %s", x, units[unit]);
  } else {
    std::snprintf(text, sizeof text, "%.0f %s", std::round(x), units[unit]);
  }
  return text;
}

}  // namespace launcher_core
