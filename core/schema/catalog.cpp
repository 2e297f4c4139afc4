/*
 * Turns catalog JSON into records, writes records back as JSON, and checks a catalog against the
 * rules for publishing one. Reading goes through one read_value overload per record, each handing
 * a table of its fields to the shared record reader. Reading and writing check only the form:
 * neither calls validate_catalog, so a caller that needs the rules kept must call it on the parsed
 * catalog. Validation walks the games in order and stops at the first broken rule, returning its
 * sentence.
 */
#include "core/schema/catalog.h"

#include <algorithm>
#include <unordered_set>

#include "core/json/record.h"
#include "core/json/writer.h"
#include "core/schema/release.h"
#include "core/schema/rules.h"

namespace launcher_core {

namespace {

// The position of a name is the value of its CoverType, and both reading and writing cast between
// the two, so the order must match the enum.
constexpr std::string_view cover_type_names[] = {"image/jpeg", "image/png", "image/webp"};
// Holds names for Admins (0) and Game (1) only. Who::Other is 2, one past the end, so it must
// never be used as an index here.
constexpr std::string_view who_names[] = {"admins", "game"};

}  // namespace

// There is no range check: the value must be one of the declared enumerators.
std::string_view cover_type_name(CoverType type) { return cover_type_names[static_cast<std::size_t>(type)]; }

// --- records --------------------------------------------------------------------------

json::ReadResult<void> read_value(json::Reader& reader, CoverType& out) {
  auto index = json::read_variant(reader, cover_type_names);
  // On an error out keeps its old value, as it is assigned only after a name was matched.
  if (!index) return unexpected(index.error());
  out = static_cast<CoverType>(*index);
  return {};
}

json::ReadResult<void> read_value(json::Reader& reader, Who& out) {
  // Any other name is read, as a rule that lets nobody play.
  auto index = json::read_variant(reader, who_names, true);
  if (!index) return unexpected(index.error());
  out = static_cast<Who>(*index);
  return {};
}

json::ReadResult<void> read_value(json::Reader& reader, Cover& out) {
  // The order of the entries is part of the format, here and in the tables below: a record given
  // as an array is read by position, so moving an entry changes what such an array means.
  static constexpr json::Field<Cover> fields[] = {
      json::field<&Cover::sha256>("sha256"),
      json::field<&Cover::size>("size"),
      json::field<&Cover::type>("type"),
  };
  return json::read_record(reader, "Cover", fields, out);
}

json::ReadResult<void> read_value(json::Reader& reader, Web& out) {
  static constexpr json::Field<Web> fields[] = {json::field<&Web::url>("url")};
  return json::read_record(reader, "Web", fields, out);
}

json::ReadResult<void> read_value(json::Reader& reader, Link& out) {
  static constexpr json::Field<Link> fields[] = {
      json::field<&Link::label>("label"),
      json::field<&Link::url>("url"),
  };
  return json::read_record(reader, "Link", fields, out);
}

json::ReadResult<void> read_value(json::Reader& reader, Waitlist& out) {
  static constexpr json::Field<Waitlist> fields[] = {
      json::field<&Waitlist::api>("api"),
      json::field<&Waitlist::page>("page"),
  };
  return json::read_record(reader, "Waitlist", fields, out);
}

json::ReadResult<void> read_value(json::Reader& reader, Access& out) {
  // As an array, three elements are who, api and locked; a fourth adds the waitlist and a fifth
  // the offer.
  static constexpr json::Field<Access> fields[] = {
      json::field<&Access::who>("who"),
      // May be null, and left out of an object; in an array it holds its
      // place before locked.
      json::field<&Access::api>("api", json::Presence::Optional),
      json::field<&Access::locked>("locked"),
      json::field<&Access::waitlist>("waitlist", json::Presence::Optional),
      json::field<&Access::offer>("offer", json::Presence::Optional),
  };
  return json::read_record(reader, "Access", fields, out);
}

json::ReadResult<void> read_value(json::Reader& reader, Native& out) {
  static constexpr json::Field<Native> fields[] = {
      json::field<&Native::channel>("channel"),
      json::field<&Native::platforms>("platforms"),
  };
  return json::read_record(reader, "Native", fields, out);
}

json::ReadResult<void> read_value(json::Reader& reader, CatalogGame& out) {
  // The four texts are required and the rest may be missing. In an array, web is the seventh
  // element, so cover and website must hold their places before it. That a game has exactly one of
  // web and native is left to check_game.
  static constexpr json::Field<CatalogGame> fields[] = {
      json::field<&CatalogGame::id>("id"),
      json::field<&CatalogGame::name>("name"),
      json::field<&CatalogGame::tagline>("tagline"),
      json::field<&CatalogGame::description>("description"),
      json::field<&CatalogGame::cover>("cover", json::Presence::Optional),
      json::field<&CatalogGame::website>("website", json::Presence::Optional),
      json::field<&CatalogGame::web>("web", json::Presence::Optional),
      json::field<&CatalogGame::native>("native", json::Presence::Optional),
      json::field<&CatalogGame::access>("access", json::Presence::Optional),
  };
  return json::read_record(reader, "CatalogGame", fields, out);
}

json::ReadResult<void> read_value(json::Reader& reader, Catalog& out) {
  static constexpr json::Field<Catalog> fields[] = {
      json::field<&Catalog::schema>("schema"),
      json::field<&Catalog::kind>("kind"),
      json::field<&Catalog::issued_at>("issuedAt"),
      json::field<&Catalog::games>("games"),
  };
  return json::read_record(reader, "Catalog", fields, out);
}

// --- readers ---------------------------------------------------------------------------

json::ReadResult<Catalog> parse_catalog(std::string_view text) { return json::read_document<Catalog>(text); }

// Uses the same read_value overloads as the text reader, so both accept the same fields. The
// game's rules are not checked here.
json::ReadResult<CatalogGame> catalog_game_from_value(const boost::json::value& value) {
  return json::read_tree<CatalogGame>(value);
}

// --- writing --------------------------------------------------------------------------

std::string write_catalog(const Catalog& catalog) {
  // Each key() must be followed by exactly one value, and each begin by its matching end. The
  // members follow the order of the field tables above, which keeps the output stable for equal
  // catalogs.
  json::Writer w;
  w.begin_object();
  w.member("schema", catalog.schema);
  w.member("kind", catalog.kind);
  w.member("issuedAt", catalog.issued_at.text);
  w.key("games");
  w.begin_array();
  for (const CatalogGame& game : catalog.games) {
    w.begin_object();
    w.member("id", game.id);
    w.member("name", game.name);
    w.member("tagline", game.tagline);
    w.member("description", game.description);
    if (game.cover) {
      w.key("cover");
      w.begin_object();
      w.member("sha256", game.cover->sha256);
      w.member("size", game.cover->size);
      w.member("type", cover_type_name(game.cover->type));
      w.end_object();
    }
    if (game.website) w.member("website", *game.website);
    if (game.web) {
      w.key("web");
      w.begin_object();
      w.member("url", game.web->url);
      w.end_object();
    }
    if (game.native) {
      w.key("native");
      w.begin_object();
      w.member("channel", game.native->channel);
      w.key("platforms");
      w.begin_array();
      for (Platform platform : game.native->platforms) w.string(platform_name(platform));
      w.end_array();
      w.end_object();
    }
    if (game.access) {
      const Access& access = *game.access;
      w.key("access");
      w.begin_object();
      // The test for Other comes first because who_names has no entry for it. The name originally
      // read is not stored, so a rule read as "nobody" is written as "other", which again matches
      // no known name when read back.
      w.member("who", access.who == Who::Other ? std::string_view("other") : who_names[static_cast<int>(access.who)]);
      if (access.api) w.member("api", *access.api);
      w.member("locked", access.locked);
      if (access.waitlist) {
        w.key("waitlist");
        w.begin_object();
        w.member("api", access.waitlist->api);
        w.member("page", access.waitlist->page);
        w.end_object();
      }
      if (access.offer) {
        w.key("offer");
        w.begin_object();
        w.member("label", access.offer->label);
        w.member("url", access.offer->url);
        w.end_object();
      }
      w.end_object();
    }
    w.end_object();
  }
  w.end_array();
  w.end_object();
  return w.take();
}

// --- rules ----------------------------------------------------------------------------

bool is_accounts_game(std::string_view id) {
  // An exact comparison, so a different case or a stray space makes it another game.
  return std::find(accounts_games.begin(), accounts_games.end(), id) != accounts_games.end();
}

namespace {

// The id serves the messages and the accounts lookup; check_game has already checked its form.
Expected<void, std::string> check_access(const std::string& id, const Access& access) {
  if (auto broken = check_text_length("an access rule's locked text", access.locked, 1, 80); !broken) return broken;
  if (access.who == Who::Game) {
    // Must come before the origin check, which dereferences the optional.
    if (!access.api) return unexpected(id + ": a game that decides who plays names its api");
    if (auto broken = check_https_origin(*access.api); !broken) return broken;
    // A well-formed api is not enough: "tallowreach" may use this rule, while an id outside
    // accounts_games is refused.
    if (!is_accounts_game(id)) return unexpected(id + ": only a game with Olvane accounts can say who plays it");
    if (access.waitlist) {
      if (auto broken = check_https_address(access.waitlist->api); !broken) return broken;
      if (auto broken = check_https_url(access.waitlist->page); !broken) return broken;
    }
  } else {
    // Admins and Other both come here. An unknown name therefore passes validation, provided it
    // brings neither an api nor a waitlist that would have no effect.
    if (access.api) return unexpected(id + ": only a game that decides who plays names an api");
    if (access.waitlist) return unexpected(id + ": only a game that decides who plays has a waitlist");
  }
  // An offer is allowed whoever decides, so it is checked outside the branches.
  if (access.offer) {
    if (auto broken = check_text_length("an offer's label", access.offer->label, 1, 40); !broken) return broken;
    if (auto broken = check_https_url(access.offer->url); !broken) return broken;
  }
  return {};
}

Expected<void, std::string> check_game(const CatalogGame& game) {
  // The id goes first because later messages begin with it.
  if (auto broken = check_game_id(game.id); !broken) return broken;
  if (auto broken = check_text_length("a game's name", game.name, 1, 60); !broken) return broken;
  // The lower limit is 0 here and for the description, so both may be empty, unlike the name.
  if (auto broken = check_text_length("a tagline", game.tagline, 0, 120); !broken) return broken;
  if (auto broken = check_text_length("a description", game.description, 0, 2000); !broken) return broken;
  if (game.cover) {
    if (auto broken = check_sha256_hex(game.cover->sha256); !broken) return broken;
    // Compares the size the document states, not the image itself. The limit is inclusive: 4194304
    // passes and 4194305 is refused.
    if (game.cover->size > max_cover_size) return unexpected(game.id + ": a cover is at most 4 MiB");
  }
  if (game.website) {
    if (auto broken = check_https_url(*game.website); !broken) return broken;
  }
  if (game.access) {
    if (auto broken = check_access(game.id, *game.access); !broken) return broken;
  }
  // Equal answers mean both are present or both are absent, and either is an error. Past this
  // point exactly one is set, which is what lets the else branch below dereference native without
  // a test.
  if (game.web.has_value() == game.native.has_value())
    return unexpected(game.id + " is not either a web game or a native game");
  if (game.web) {
    if (auto broken = check_https_url(game.web->url); !broken) return broken;
  } else {
    if (auto broken = check_channel(game.native->channel); !broken) return broken;
    // Only an empty list is refused; a platform listed twice passes.
    if (game.native->platforms.empty()) return unexpected(game.id + " publishes for no platform");
  }
  return {};
}

}  // namespace

Expected<void, std::string> validate_catalog(const Catalog& catalog) {
  if (catalog.schema != 1 || catalog.kind != "catalog") return unexpected("it is not a catalog document of schema 1");
  // Exactly 200 games pass and 201 do not. Testing the count before the loop avoids checking every
  // game of an oversized list.
  if (catalog.games.size() > max_catalog_games) return unexpected("a catalog lists at most 200 games");
  // The views point into the id strings of the catalog, which stays unchanged for the whole call,
  // so no id is copied.
  std::unordered_set<std::string_view> ids;
  for (const CatalogGame& game : catalog.games) {
    if (auto broken = check_game(game); !broken) return broken;
    // insert() gives false when the id is already present, so the second of two equal games is the
    // one reported. A game's own rules are checked before this, and a catalog with no games
    // passes.
    if (!ids.insert(game.id).second) return unexpected(game.id + " appears twice: game ids must be unique");
  }
  return {};
}

}  // namespace launcher_core
