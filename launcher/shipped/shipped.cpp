/*
 * Serves files built into the program from byte arrays: a JSON catalog, five covers and a
 * wordmark. shipped_cover finds a cover by path, and the cover reader and shipped_covers both go
 * through it. Plain lookups return views into the arrays, which last for the whole run, while
 * those two make copies that the receiver owns. compile_shipped_catalog joins the JSON with the
 * cover reader.
 */
#include "launcher/shipped/shipped.h"

#include <array>
#include <cstddef>
#include <system_error>

namespace olvane_launcher::detail {
// The bounds are unknown here, so sizeof cannot be used and each array needs its size constant.
extern const unsigned char shipped_catalog_json[];
extern const std::size_t shipped_catalog_json_size;
extern const unsigned char cover_glimmer_keep[];
extern const std::size_t cover_glimmer_keep_size;
extern const unsigned char cover_tallowreach[];
extern const std::size_t cover_tallowreach_size;
extern const unsigned char cover_ember_drift[];
extern const std::size_t cover_ember_drift_size;
extern const unsigned char cover_moss_lane[];
extern const std::size_t cover_moss_lane_size;
extern const unsigned char cover_quenmire[];
extern const std::size_t cover_quenmire_size;
extern const unsigned char wordmark_svg[];
extern const std::size_t wordmark_svg_size;
}  // namespace olvane_launcher::detail

namespace olvane_launcher {

namespace {

struct ShippedFile {
  std::string_view path;
  const unsigned char* data;
  // A pointer, because the size is defined elsewhere: its address is a constant that the table can
  // hold without reading the value during static initialization.
  const std::size_t* size;
};

const std::array<ShippedFile, 5> shipped_covers_by_path = {{
    {"covers/glimmer-keep.jpg", detail::cover_glimmer_keep, &detail::cover_glimmer_keep_size},
    {"covers/tallowreach.jpg", detail::cover_tallowreach, &detail::cover_tallowreach_size},
    {"covers/ember-drift.jpg", detail::cover_ember_drift, &detail::cover_ember_drift_size},
    {"covers/moss-lane.jpg", detail::cover_moss_lane, &detail::cover_moss_lane_size},
    {"covers/quenmire.jpg", detail::cover_quenmire, &detail::cover_quenmire_size},
}};

}  // namespace

// Compares the whole path exactly: "covers/moss-lane.jpg" is found, "moss-lane.jpg" gives nullopt.
std::optional<std::span<const std::uint8_t>> shipped_cover(std::string_view path) {
  for (const ShippedFile& file : shipped_covers_by_path) {
    if (file.path == path) return std::span<const std::uint8_t>(file.data, *file.size);
  }
  return std::nullopt;
}

launcher_core::CoverReader shipped_cover_reader() {
  return [](std::string_view path) -> launcher_core::Expected<std::vector<std::uint8_t>, std::error_code> {
    auto bytes = shipped_cover(path);
    if (!bytes) return launcher_core::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
    return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
  };
}

std::string_view shipped_catalog_source() {
  return {reinterpret_cast<const char*>(detail::shipped_catalog_json),
          detail::shipped_catalog_json_size};
}

// Fixed in the code, so each call gives the same moment whatever the clock says; fields not set
// here keep the defaults of OffsetDateTime.
launcher_core::Timestamp shipped_catalog_issued_at() {
  launcher_core::OffsetDateTime time;
  time.year = 2026;
  time.month = 11;
  time.day = 7;
  time.hour = 19;
  time.minute = 19;
  time.second = 56;
  return launcher_core::timestamp_from_time(time);
}

launcher_core::Expected<launcher_core::CompiledCatalog, std::string> compile_shipped_catalog(
    launcher_core::Timestamp issued_at) {
  return launcher_core::compile_catalog(shipped_catalog_source(), std::move(issued_at), shipped_cover_reader());
}

ShippedCovers shipped_covers(std::map<std::string, std::string> cover_map) {
  ShippedCovers covers;
  for (auto& [sha256, path] : cover_map) {
    auto bytes = shipped_cover(path);
    // A path with no shipped cover is left out, so the result can hold fewer entries than the map.
    if (!bytes) continue;
    covers.insert_or_assign(sha256, std::make_shared<const std::string>(
                                        reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  }
  cover_map.clear();
  return covers;
}

std::span<const std::uint8_t> shipped_wordmark() {
  return {detail::wordmark_svg, detail::wordmark_svg_size};
}

std::optional<std::span<const std::uint8_t>> ShippedAssets::load(std::string_view path) const {
  if (path == "wordmark.svg") return shipped_wordmark();
  return std::nullopt;
}

// Ignores its argument; the one name listed is the one that load accepts, so both must change
// together.
std::vector<std::string> ShippedAssets::list(std::string_view) const { return {"wordmark.svg"}; }

}  // namespace olvane_launcher
