// The release document reader: whatever the text, reading never crashes, and
// a release it accepts writes out to a text that reads back to the same
// release (so the label the installer derives from the written text is
// stable).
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
  (void)validate_release(*release);
  const std::string written = write_release(*release);
  auto again = parse_release(written);
  olvane_fuzz::check(again.has_value(), "a written release reads back");
  olvane_fuzz::check(*again == *release, "a written release reads back unchanged");
  olvane_fuzz::check(write_release(*again) == written, "writing a release is stable");
  return 0;
}
