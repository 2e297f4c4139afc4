#pragma once
// The catalog document: the games the launcher shows, with their texts,
// cover, web site, how each is played (in the browser or installed) and who
// may play it; its JSON readers (from text and from a parsed tree) and its
// rules.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/value.hpp>

#include "core/common/expected.h"
#include "core/json/reader.h"
#include "core/schema/platform.h"
#include "core/schema/timestamp.h"

namespace launcher_core {

// --- records nested in a game -----------------------------------------------------------

enum class CoverType : std::uint8_t { Jpeg = 0, Png = 1, Webp = 2 };

// "image/jpeg", "image/png", "image/webp".
std::string_view cover_type_name(CoverType type);

struct Cover {
  std::string sha256;  // lowercase hex of the image's bytes
  std::uint64_t size = 0;
  CoverType type = CoverType::Jpeg;
  bool operator==(const Cover&) const = default;
};

struct Web {
  std::string url;  // where the game is played
  bool operator==(const Web&) const = default;
};

// The offer link of an access rule.
struct Link {
  std::string label;
  std::string url;
  bool operator==(const Link&) const = default;
};

struct Waitlist {
  std::string api;   // asked for a player's place
  std::string page;  // opened by the Waitlist action
  bool operator==(const Waitlist&) const = default;
};

// Who decides who may play: "admins", "game", or any other name (nobody).
enum class Who : std::uint8_t { Admins = 0, Game = 1, Other = 2 };

struct Access {
  Who who = Who::Admins;
  std::optional<std::string> api;  // origin of the game's own server
  std::string locked;              // shown to a player who may not play
  std::optional<Waitlist> waitlist;
  std::optional<Link> offer;
  bool operator==(const Access&) const = default;
};

struct Native {
  std::string channel;
  std::vector<Platform> platforms;  // in order, repeats kept
  bool operator==(const Native&) const = default;
};

// --- the document -----------------------------------------------------------------------

struct CatalogGame {
  std::string id;
  std::string name;
  std::string tagline;
  std::string description;
  std::optional<Cover> cover;
  std::optional<std::string> website;
  std::optional<Web> web;
  std::optional<Native> native;
  std::optional<Access> access;
  bool operator==(const CatalogGame&) const = default;
};

struct Catalog {
  std::uint32_t schema = 0;  // 1
  std::string kind;          // "catalog"
  Timestamp issued_at;       // issuedAt
  std::vector<CatalogGame> games;
  bool operator==(const Catalog&) const = default;
};

// --- readers ----------------------------------------------------------------------------
// Each record reads from an object by key or from an array of its values
// (Web 1, Link 2, Cover 3, Native 2, Waitlist 2, Access 3 to 5, CatalogGame 4
// to 9, Catalog 4 elements); json::read and json::read_tree of core/json/record.h
// read any of them, and an optional record gives none for null.

// A catalog that is a document of its own: the whole text is one value.
json::ReadResult<Catalog> parse_catalog(std::string_view text);

// The record hooks of core/json/record.h.
json::ReadResult<void> read_value(json::Reader& reader, Cover& out);
json::ReadResult<void> read_value(json::Reader& reader, CoverType& out);
json::ReadResult<void> read_value(json::Reader& reader, Web& out);
json::ReadResult<void> read_value(json::Reader& reader, Link& out);
json::ReadResult<void> read_value(json::Reader& reader, Waitlist& out);
json::ReadResult<void> read_value(json::Reader& reader, Who& out);
json::ReadResult<void> read_value(json::Reader& reader, Access& out);
json::ReadResult<void> read_value(json::Reader& reader, Native& out);
json::ReadResult<void> read_value(json::Reader& reader, CatalogGame& out);
json::ReadResult<void> read_value(json::Reader& reader, Catalog& out);

// A game from one parsed value. A tree holds one entry per key, so there is
// no repeated key; an array that is too long is a wrong length; an
// enumeration of the wrong kind is a wrong type; errors carry no position.
json::ReadResult<CatalogGame> catalog_game_from_value(const boost::json::value& value);

// --- writing ----------------------------------------------------------------------------

// The compact JSON text of a catalog, keys in field order, absent optional
// fields left out (Who::Other, which only a reader makes, as "other"); for
// release hosts and tests that publish a catalog.
std::string write_catalog(const Catalog& catalog);

// --- rules ------------------------------------------------------------------------------

inline constexpr std::size_t max_catalog_games = 200;
inline constexpr std::uint64_t max_cover_size = 4'194'304;  // 4 MiB

// The games that sign their players in with Olvane accounts.
inline constexpr std::array<std::string_view, 3> accounts_games = {"glimmer-keep", "tallowreach", "quenmire"};
bool is_accounts_game(std::string_view id);

// Holds when every rule holds; else the error is the sentence of the first
// broken rule.
Expected<void, std::string> validate_catalog(const Catalog& catalog);

}  // namespace launcher_core
