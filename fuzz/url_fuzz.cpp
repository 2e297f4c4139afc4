// The WHATWG URL layer: parsing and joining never crash, and a parsed URL's
// serialisation parses again to itself.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/url/url.h"
#include "fuzz/check.h"

// Puts the input through the URL code as a whole URL, as a reference joined to a fixed base, and
// as form text and a percent-encoded component. Both URL routes share one round-trip check.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace launcher_core;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  static const Url base = *parse_url("https://releases.olvane.test/launcher/");

  auto check_round_trip = [](const Url& url) {
    const std::string href = url.href();
    auto again = parse_url(href);
    olvane_fuzz::check(again.has_value(), "a serialised URL parses");
    // Compares the two texts, so a serialiser that changes its own output on a second pass fails
    // here.
    olvane_fuzz::check(again->href() == href, "a serialised URL parses to itself");
    (void)url.origin();
    (void)url.port_or_default();
  };
  if (auto url = parse_url(text)) check_round_trip(*url);
  if (auto joined = join_url(base, text)) check_round_trip(*joined);
  (void)form_pairs(text);
  (void)percent_decode(text);
  const std::string encoded = percent_encode_component(text);
  // Holds for a percent sign too: "%41" encodes to "%2541", which decodes back to "%41".
  olvane_fuzz::check(percent_decode(encoded) == text, "percent-encoding a component decodes back");
  return 0;
}
