// The release document reader: whatever the text, reading never crashes, and
// a release it accepts writes out to a text that reads back to the same
// release (so the label the installer derives from the written text is
// stable). Worked in pieces of a few files, the rules give the same sentence
// and the compact text is the same text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/schema/release.h"
#include "fuzz/check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace launcher_core;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto release = parse_release(text);
  if (!release) return 0;
  const auto verdict = validate_release(*release);
  const std::string written = write_release(*release);
  const Parallel in_order;
  for (const std::size_t chunk : {1, 2, 3}) {
    const auto in_pieces = validate_release(*release, in_order, chunk);
    olvane_fuzz::check(in_pieces.has_value() == verdict.has_value() &&
                           (verdict.has_value() || in_pieces.error() == verdict.error()),
                       "the rules in pieces give the same sentence");
    std::string pieces;
    write_release(*release, in_order, [&](std::string_view piece) { pieces += piece; }, chunk);
    olvane_fuzz::check(pieces == written, "the text written in pieces is the same text");
  }
  auto again = parse_release(written);
  olvane_fuzz::check(again.has_value(), "a written release reads back");
  olvane_fuzz::check(*again == *release, "a written release reads back unchanged");
  olvane_fuzz::check(write_release(*again) == written, "writing a release is stable");
  return 0;
}
