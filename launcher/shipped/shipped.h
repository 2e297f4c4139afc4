#pragma once
// The files the launcher carries inside the program, so that it can show its
// library before any network answer: the source of the shipped catalog and
// the five cover images it names. Nothing here reads a file at run time.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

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

}  // namespace olvane_launcher
