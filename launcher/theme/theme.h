#pragma once
// The window's one theme. Every colour the window draws and the layout
// numbers that both the view models and the QML use live here, once:
// changing the accent or the page margin is one line. The view models read
// these constants; QML reads the same values through the Theme singleton
// (launcher/ui_kit/theme_object.h: Theme.accent, Theme.pageMargin).
#include <cstdint>
#include <string>

namespace olvane_launcher {

// An sRGB colour with alpha.
struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
  bool operator==(const Rgba&) const = default;
};

// #RRGGBB, opaque.
constexpr Rgba rgb(std::uint32_t hex) {
  return {static_cast<std::uint8_t>(hex >> 16), static_cast<std::uint8_t>(hex >> 8), static_cast<std::uint8_t>(hex),
          255};
}
// #RRGGBB at alpha n/255.
constexpr Rgba rgba(std::uint32_t hex, std::uint8_t alpha) {
  Rgba colour = rgb(hex);
  colour.a = alpha;
  return colour;
}
// The colour at alpha n/255.
constexpr Rgba with_alpha(Rgba colour, std::uint8_t alpha) {
  colour.a = alpha;
  return colour;
}

// "#RRGGBB" when opaque, else "#AARRGGBB" (the form Qt reads with alpha).
std::string colour_hex(Rgba colour);
// "#AARRGGBB" always.
std::string colour_argb(Rgba colour);

// The palette.
struct Palette {
  static constexpr Rgba page = rgb(0x0E1014);         // window and page background
  static constexpr Rgba raised = rgb(0x151820);       // header, sign-in card
  static constexpr Rgba rule = rgb(0x262B36);         // borders and rules
  static constexpr Rgba dark_button = rgb(0x1C2029);  // dark button surface
  static constexpr Rgba text = rgb(0xECE9E4);
  static constexpr Rgba body = rgb(0xCFCCC6);
  static constexpr Rgba muted = rgb(0x9A9EA8);
  static constexpr Rgba accent = rgb(0xF2C46D);
  static constexpr Rgba accent_hover = rgb(0xF6CF84);
  static constexpr Rgba on_accent = rgb(0x231A07);  // text on the accent
  static constexpr Rgba positive = rgb(0x7BD88F);
  static constexpr Rgba failure = rgb(0xFF8A7A);
  static constexpr Rgba white = rgb(0xFFFFFF);  // the wordmark
  static constexpr Rgba transparent = rgba(0x000000, 0);
  // The keyboard focus ring.
  static constexpr Rgba focus_ring = text;

  // Tints of the library page.
  static constexpr Rgba backdrop_wash = with_alpha(page, 56);
  static constexpr Rgba backdrop_side = with_alpha(page, 242);
  static constexpr Rgba backdrop_clear = with_alpha(page, 0);
  static constexpr Rgba status_pill = with_alpha(raised, 216);
  static constexpr Rgba dark_glass = with_alpha(dark_button, 224);  // quiet buttons, the progress track
  // Cards and covers.
  static constexpr Rgba card_frame = rgba(0xFFFFFF, 20);
  static constexpr Rgba cover_from = rgb(0x2A2F3B);
  static constexpr Rgba cover_to = rgb(0x191C24);
};

// Layout numbers, in logical pixels.
struct Metrics {
  // The library page's left and right margin (detail, shelf, empty page).
  static constexpr float page_margin = 48;
  // Between two cards of the shelf.
  static constexpr float shelf_gap = 14;
  // A card's width lies between these; its cover is 9/16 of it.
  static constexpr float card_min_width = 150;
  static constexpr float card_max_width = 236;
  static constexpr float cover_aspect = 9.0f * 0.0625f;
  static constexpr float card_radius = 10;
  static constexpr float card_frame_width = 2;
  // The transparent border of every keyboard-reachable button, coloured by
  // the focus ring.
  static constexpr float focus_ring_width = 2;
};

}  // namespace olvane_launcher
