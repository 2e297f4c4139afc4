// The catalog reader: never crashes; an accepted catalog writes out to a
// text that reads back to the same catalog.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/schema/catalog.h"
#include "fuzz/check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace launcher_core;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto catalog = parse_catalog(text);
  if (!catalog) return 0;
  (void)validate_catalog(*catalog);
  const std::string written = write_catalog(*catalog);
  auto again = parse_catalog(written);
  olvane_fuzz::check(again.has_value(), "a written catalog reads back");
  olvane_fuzz::check(*again == *catalog, "a written catalog reads back unchanged");
  return 0;
}
