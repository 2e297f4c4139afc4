/*
 * Holds colours as four bytes and a palette of constants computed at compile time from hex values.
 * rgb splits the number, rgba reuses it and replaces the alpha, and the palette is built from
 * both.
 */
#pragma once
// An sRGB colour with alpha, as the page's looks name them.
#include <cstdint>

namespace olvane_launcher {

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
  // Compares all four channels, so two fully transparent colours with different r, g or b are not
  // equal.
  bool operator==(const Rgba&) const = default;
};

// #RRGGBB, opaque.
constexpr Rgba rgb(std::uint32_t hex) {
  // Each cast keeps the low eight bits: 0xF2C46D gives 0xF2, 0xC4 and 0x6D, and bits above the
  // lowest 24 are dropped.
  return {static_cast<std::uint8_t>(hex >> 16), static_cast<std::uint8_t>(hex >> 8), static_cast<std::uint8_t>(hex), 255};
}
// #RRGGBB at alpha n/255.
constexpr Rgba rgba(std::uint32_t hex, std::uint8_t alpha) {
  Rgba colour = rgb(hex);
  colour.a = alpha;
  return colour;
}

// The palette.
struct Palette {
  static constexpr Rgba page = rgb(0x0E1014);
  static constexpr Rgba raised = rgb(0x151820);
  static constexpr Rgba rule = rgb(0x262B36);
  static constexpr Rgba dark_button = rgb(0x1C2029);
  static constexpr Rgba text = rgb(0xECE9E4);
  static constexpr Rgba body = rgb(0xCFCCC6);
  static constexpr Rgba muted = rgb(0x9A9EA8);
  static constexpr Rgba accent = rgb(0xF2C46D);
  static constexpr Rgba accent_hover = rgb(0xF6CF84);
  static constexpr Rgba on_accent = rgb(0x231A07);
  static constexpr Rgba positive = rgb(0x7BD88F);
  static constexpr Rgba failure = rgb(0xFF8A7A);
  static constexpr Rgba transparent = rgba(0x000000, 0);
};

}  // namespace olvane_launcher
