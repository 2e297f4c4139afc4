#pragma once
// An sRGB colour with alpha, as the page's looks name them.
#include <cstdint>

namespace olvane_launcher::views {

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
  bool operator==(const Rgba&) const = default;
};

// #RRGGBB, opaque.
constexpr Rgba rgb(std::uint32_t hex) {
  return {static_cast<std::uint8_t>(hex >> 16), static_cast<std::uint8_t>(hex >> 8), static_cast<std::uint8_t>(hex), 255};
}
// #RRGGBB at alpha n/255.
constexpr Rgba rgba(std::uint32_t hex, std::uint8_t alpha) {
  Rgba colour = rgb(hex);
  colour.a = alpha;
  return colour;
}

// The palette.
namespace palette {
inline constexpr Rgba page = rgb(0x0E1014);
inline constexpr Rgba raised = rgb(0x151820);
inline constexpr Rgba rule = rgb(0x262B36);
inline constexpr Rgba dark_button = rgb(0x1C2029);
inline constexpr Rgba text = rgb(0xECE9E4);
inline constexpr Rgba body = rgb(0xCFCCC6);
inline constexpr Rgba muted = rgb(0x9A9EA8);
inline constexpr Rgba accent = rgb(0xF2C46D);
inline constexpr Rgba accent_hover = rgb(0xF6CF84);
inline constexpr Rgba on_accent = rgb(0x231A07);
inline constexpr Rgba positive = rgb(0x7BD88F);
inline constexpr Rgba failure = rgb(0xFF8A7A);
inline constexpr Rgba transparent = rgba(0x000000, 0);
}  // namespace palette

}  // namespace olvane_launcher::views
