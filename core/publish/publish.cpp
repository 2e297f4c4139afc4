/*
 * Turns the text of a source catalog into a checked Catalog plus a map from cover hash to path.
 * compile_catalog parses the text, rebuilds each game with its cover path replaced by the image's
 * hash, size and type, has catalog_game_from_value read the result, and validates the whole
 * catalog last. The type comes from the path's extension alone; the image bytes are only hashed
 * and counted. The first failure ends the work with a message, and no partial catalog is returned.
 */
#include "core/publish/publish.h"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "core/hash/hash.h"
#include "core/json/reader.h"
#include "core/unicode/unicode.h"

namespace launcher_core {

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool is_drive(std::string_view component) {
  return component.size() >= 2 && component[1] == ':' &&
         ((component[0] >= 'a' && component[0] <= 'z') || (component[0] >= 'A' && component[0] <= 'Z'));
}

// The final name of a path, or none.
std::optional<std::string_view> final_name(std::string_view path) {
  std::vector<std::string_view> components;
  std::size_t start = 0;
  // Runs one step past the end so that the last component is closed too. "C:\x\y.png" gives "C:",
  // "x" and "y.png"; an empty path gives one empty component.
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || is_separator(path[i])) {
      components.push_back(path.substr(start, i - start));
      start = i + 1;
    }
  }
  // The root: a drive ("C:", which may run straight into a name: "C:x"), or
  // the server and share of a UNC path ("\\server\share").
  std::size_t first = 0;
  if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) {
    // "\\server\share\a.png" splits into "", "", "server", "share" and "a.png", so names start at
    // index 4. The min keeps a shorter path such as "\\server" in range.
    first = std::min<std::size_t>(components.size(), 4);  // "", "", server, share
  } else if (!components.empty() && is_drive(components[0])) {
    // "C:x.png" becomes "x.png"; a bare "C:" becomes empty, which the loop below skips.
    components[0].remove_prefix(2);
  }
  std::optional<std::string_view> name;
  for (std::size_t i = first; i < components.size(); ++i) {
    std::string_view component = components[i];
    if (component.empty() || component == ".") continue;
    // Overwritten until the last component that counts, so "a.png/" still gives "a.png".
    name = component;
  }
  // Only a final ".." leaves no name; an earlier one is passed over, so "a/../b.png" gives
  // "b.png".
  if (name && *name == "..") return std::nullopt;
  return name;
}

boost::json::object cover_object(const std::string& sha256, std::uint64_t size, CoverType type) {
  boost::json::object cover;
  cover.emplace("sha256", sha256);
  cover.emplace("size", size);
  cover.emplace("type", cover_type_name(type));
  return cover;
}

}  // namespace

std::optional<std::string> cover_path_extension(std::string_view path) {
  auto name = final_name(path);
  if (!name) return std::nullopt;
  std::size_t dot = name->rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  // A name ending in a dot gives an empty extension rather than none. "a.b.png" gives "png".
  return std::string(name->substr(dot + 1));
}

std::optional<CoverType> cover_type_from_extension(std::string_view extension) {
  std::string lower = unicode::to_lower(extension);
  if (lower == "jpg" || lower == "jpeg") return CoverType::Jpeg;
  if (lower == "png") return CoverType::Png;
  if (lower == "webp") return CoverType::Webp;
  return std::nullopt;
}

Expected<CompiledCatalog, std::string> compile_catalog(std::string_view source, Timestamp issued_at,
                                                       const CoverReader& read_cover) {
  auto tree = json::parse_tree(source);
  if (!tree) return unexpected("catalog.json: " + tree.error().text());
  const boost::json::object* top = tree->if_object();
  // A root that is not an object and a missing "games" both leave this null, so they share one
  // message with a "games" that is not an array.
  const boost::json::value* games = top ? top->if_contains("games") : nullptr;
  if (!games || !games->is_array()) return unexpected(std::string("catalog.json lists no games"));

  CompiledCatalog compiled;
  compiled.catalog.schema = 1;
  compiled.catalog.kind = "catalog";
  compiled.catalog.issued_at = std::move(issued_at);

  for (const boost::json::value& element : games->get_array()) {
    const boost::json::object* source_game = element.if_object();
    if (!source_game) return unexpected(std::string("a game in catalog.json is not an object"));

    // A copy of the game in which the cover path becomes a cover object, in
    // the place the path stood.
    boost::json::object game;
    game.reserve(source_game->size());
    for (const auto& member : *source_game) {
      // Other members are copied unchanged. A game with no cover gets none here and goes on to
      // catalog_game_from_value as it is.
      if (member.key() != "cover") {
        game.emplace(member.key(), member.value());
        continue;
      }
      const boost::json::string* path_text = member.value().if_string();
      if (!path_text) return unexpected(std::string("a cover is the path of an image file"));
      std::string path(path_text->data(), path_text->size());
      // A path without an extension becomes the empty text and is refused like an unknown type.
      // This comes before read_cover, so a refused path is never read.
      auto type = cover_type_from_extension(cover_path_extension(path).value_or(""));
      if (!type) return unexpected(path + ": a cover is a .jpg, .png or .webp");
      auto bytes = read_cover(path);
      if (!bytes) return unexpected(path + ": " + bytes.error().message());
      std::string sha256 = sha256_hex(std::span<const std::uint8_t>(*bytes));
      // Must be taken before the next line empties the vector, which frees each image before the
      // next one is read.
      std::uint64_t size = bytes->size();
      bytes = std::vector<std::uint8_t>();  // hashed: no longer needed
      compiled.covers[sha256] = path;
      game.emplace("cover", cover_object(sha256, size, *type));
    }

    auto read = catalog_game_from_value(boost::json::value(std::move(game)));
    if (!read) return unexpected(read.error().text());
    compiled.catalog.games.push_back(std::move(*read));
  }

  // `broken` holds the result of the check and is false when the catalog fails, so this branch
  // returns the failure.
  if (auto broken = validate_catalog(compiled.catalog); !broken) return unexpected(std::move(broken).error());
  return compiled;
}

}  // namespace launcher_core
