#pragma once
// The catalog compiler: turns a source catalog, which names each game's
// cover by the path of an image file, into a catalog document that has
// passed the catalog rules, with every cover given by its SHA-256, size and
// media type. It reads nothing but its arguments; the image bytes come from
// the caller's cover reader.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/common/expected.h"
#include "core/schema/catalog.h"
#include "core/schema/timestamp.h"

namespace launcher_core {

// The bytes of the image at a cover path exactly as the source writes it,
// or an I/O error.
using CoverReader = std::function<Expected<std::vector<std::uint8_t>, std::error_code>(std::string_view path)>;

struct CompiledCatalog {
  Catalog catalog;
  // Each distinct cover SHA-256 to the path it was read from (the last game's
  // path when several share one image), in ascending byte order.
  std::map<std::string, std::string> covers;
};

// The source is one JSON value: an object whose "games" is an array of game
// objects, each with the members of a CatalogGame except that "cover" is an
// image path (.jpg, .jpeg, .png or .webp in any letter case). The result is
// schema 1, kind "catalog", the given issuedAt, and the games in source
// order; or the sentence of the first failure.
Expected<CompiledCatalog, std::string> compile_catalog(std::string_view source, Timestamp issued_at,
                                                       const CoverReader& read_cover);

// "jpg" and "jpeg" give Jpeg, "png" Png, "webp" Webp, in any letter case;
// anything else, the empty text included, gives none.
std::optional<CoverType> cover_type_from_extension(std::string_view extension);

// The extension of a path's final name under the Windows path rules ("/"
// and "\" separate; empty and "." components do not count; a final "..", an
// empty path, or a root or drive alone has no name); the text after the
// name's last "." when that dot is not its first character, else none.
std::optional<std::string> cover_path_extension(std::string_view path);

}  // namespace launcher_core
