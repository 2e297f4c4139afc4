#pragma once
// The files the launcher carries inside the program, so that it can show its
// library before any network answer: the source of the shipped catalog, the
// five cover images it names and the product wordmark the window's header
// draws. Nothing here reads a file at run time, and nothing here needs Qt
// (the UI's image provider over ShippedAssets lives in launcher/app).
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/expected.h"
#include "core/publish/publish.h"
#include "core/schema/timestamp.h"

namespace olvane_launcher {

// The compiled-in bytes of the cover stored under exactly this path (one of
// "covers/glimmer-keep.jpg", "covers/tallowreach.jpg", "covers/ember-drift.jpg",
// "covers/moss-lane.jpg", "covers/quenmire.jpg"; compared byte for byte), or
// none. The bytes live for the whole run and may be read from any thread.
std::optional<std::span<const std::uint8_t>> shipped_cover(std::string_view path);

// shipped_cover as compile_catalog's cover reader: a path with no image is
// an I/O error of the not-found kind.
launcher_core::CoverReader shipped_cover_reader();

// The text of the shipped source catalog.
std::string_view shipped_catalog_source();

// The issue time of the shipped catalog: 2026-11-07T19:19:56.000Z.
launcher_core::Timestamp shipped_catalog_issued_at();

// compile_catalog of the shipped source with its covers, as the start-up
// runs it. An error is a defect of the build.
launcher_core::Expected<launcher_core::CompiledCatalog, std::string> compile_shipped_catalog(
    launcher_core::Timestamp issued_at);

// Cover SHA-256 (64 lowercase hex digits) to the cover's bytes: one shared,
// read-only buffer per distinct image, copied once from the compiled-in
// bytes. The library looks covers up here before its disk cache.
using ShippedCovers = std::map<std::string, std::shared_ptr<const std::string>>;

// Builds ShippedCovers from a compiled catalog's cover map (SHA-256 to path),
// using the map up: each path is looked up with shipped_cover; a path with no
// compiled-in image is left out.
ShippedCovers shipped_covers(std::map<std::string, std::string> cover_map);

// The compiled-in wordmark document: "wordmark.svg", one white path with the
// view box 0 0 400 115.01.
std::span<const std::uint8_t> shipped_wordmark();

// The UI toolkit's asset source. It has no state.
struct ShippedAssets {
  // The asset's bytes, borrowed for the whole run: the wordmark for exactly
  // "wordmark.svg", none for any other path. Never fails.
  std::optional<std::span<const std::uint8_t>> load(std::string_view path) const;
  // Whatever the folder, the one name "wordmark.svg". Never fails.
  std::vector<std::string> list(std::string_view folder) const;
};

}  // namespace olvane_launcher
