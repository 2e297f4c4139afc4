// Release paths: the checks never crash, and a path they accept is placed
// strictly inside the folder it is placed under. Lines of the input also
// form a file set for the collision check, which names the same path when
// worked in pieces.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/schema/release_path.h"
#include "fuzz/check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace launcher_core;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  static const std::filesystem::path root = "/olvane-fuzz/versions/v1";

  std::vector<std::string_view> lines;
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  for (std::string_view path : lines) {
    if (!check_release_path(path)) continue;
    auto placed = place_release_path(root, path);
    olvane_fuzz::check(placed.has_value(), "an accepted path has a place");
    const std::string inside = placed->lexically_normal().string();
    olvane_fuzz::check(inside.size() > root.string().size() + 1 && inside.starts_with(root.string() + "/"),
                       "an accepted path stays inside its folder");
  }
  const auto verdict = check_release_file_set(std::span<const std::string_view>(lines));
  const Parallel in_order;
  for (const std::size_t chunk : {1, 2, 3}) {
    const auto in_pieces = check_release_file_set(std::span<const std::string_view>(lines), in_order, chunk);
    olvane_fuzz::check(in_pieces.has_value() == verdict.has_value() &&
                           (verdict.has_value() || in_pieces.error() == verdict.error()),
                       "the file set in pieces names the same path");
  }
  return 0;
}
