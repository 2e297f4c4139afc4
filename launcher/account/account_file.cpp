/*
 * Turns a signed-in record into JSON text and back, protecting each token on the way out and
 * opening it on the way in. Writing goes straight from the record to a JSON writer and gives up at
 * the first token that cannot be protected. Reading has two stages: the text is first parsed into
 * file-shaped records that keep tokens as found, then those are converted while one opener unseals
 * the tokens. Both directions are all or nothing, so a caller gets no partial text and no partial
 * account. The default file operations at the end work on raw bytes and know nothing of the
 * format.
 */
#include "launcher/account/account_file.h"

#include <cstdint>
#include <map>
#include <utility>

#include "core/json/reader.h"
#include "core/json/record.h"
#include "core/json/writer.h"
#include "core/signing/signing.h"
#include "launcher/shell/write_atomic.h"
#include "platform/remove_tree.h"
#include "platform/whole_file.h"

namespace olvane_launcher::account {
namespace {

using launcher_core::json::Reader;
using launcher_core::json::ValueKind;
using launcher_core::json::Writer;

// Shared by the writer and the reader, so the key cannot differ between them.
constexpr std::string_view protected_key = "protected";

// ---- writing ----------------------------------------------------------------

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  // A view and not a copy: it is valid only while the text behind it lives.
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::optional<std::string> from_base64(std::string_view text) {
  // The second argument is the most that padded base64 of this length can hold, three bytes for
  // four characters: 44 characters give 33, even when padding means that 32 come out.
  auto bytes = launcher_core::decode_base64_strict(text, text.size() / 4 * 3);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

// On failure nothing has been written for the token, so the writer is left with a key that has no
// value. Callers must then abandon the whole text, as `account_file_text` does.
bool write_token(Writer& out, std::string_view token, TokenProtection& protection, std::string& error) {
  auto sealed = protection.protect(token);
  if (!sealed) {
    error = "protecting a token: " + sealed.error();
    return false;
  }
  out.begin_object();
  out.member(protected_key, launcher_core::encode_base64(bytes_of(*sealed)));
  out.end_object();
  return true;
}

void write_place(Writer& out, const WaitlistPlace& place) {
  out.begin_object();
  // Counts are written for Waiting alone. The words must match those in `status_of`; a status
  // added here but not there would make the whole file unreadable at the next load.
  switch (place.status) {
    case WaitlistPlace::Status::Waiting:
      out.member("status", "waiting");
      out.member("place", static_cast<std::uint64_t>(place.place));
      out.member("of", static_cast<std::uint64_t>(place.of));
      break;
    case WaitlistPlace::Status::NotJoined:
      out.member("status", "notJoined");
      break;
    case WaitlistPlace::Status::Off:
      out.member("status", "off");
      break;
  }
  out.end_object();
}

// ---- reading ----------------------------------------------------------------
//
// The text is read into records that hold each token as the file does; the
// tokens are opened afterwards, so reading the layout needs no keys.

using launcher_core::json::Presence;
using launcher_core::json::ReadResult;
using launcher_core::json::field;
using launcher_core::json::field_with;
using launcher_core::json::read_record;
using launcher_core::unexpected;

// Marks the table entries below that may be missing from the file.
constexpr Presence optional = Presence::Optional;

// A token as the file holds it: the earlier plain form, or the base64 text
// of the protected bytes.
struct FileToken {
  // Decides how `text` is used: true means it is the token itself, false means it is base64 that
  // still has to be decoded and unprotected.
  bool plain = false;
  std::string text;
};

struct FileGameApi {
  std::string api;
  FileToken token;
};

// A waitlist place, checked as it was read.
struct FilePlace {
  WaitlistPlace place;
};

// Mirrors the file's layout, with tokens still unopened. It becomes a `Stored` only through
// `open_record`.
struct FileRecord {
  std::string issuer;
  std::string subject;
  std::string label;
  FileToken token;
  std::map<std::string, FileToken> games;
  // Stays empty when the file has no such key, which keeps "not known" apart from false.
  std::optional<bool> admin;
  std::map<std::string, bool> allowed;
  std::map<std::string, FileGameApi> game_api;
  std::map<std::string, FilePlace> waitlist;
};

// A plain JSON string, or the object {"protected": "..."} (never its array
// form: the two token forms are told apart by the JSON kind alone).
ReadResult<void> read_value(Reader& in, FileToken& out) {
  // Peeking leaves the value in the reader, so the string or record read that follows still sees
  // all of it.
  auto kind = in.peek();
  if (!kind) return unexpected(kind.error());
  if (*kind == ValueKind::String) {
    out.plain = true;
    return launcher_core::json::read_value(in, out.text);
  }
  // This check is what refuses an array: `read_record` below would accept one as a list of field
  // values.
  if (*kind != ValueKind::Object) return unexpected(in.invalid_type("a token"));
  static constexpr launcher_core::json::Field<FileToken> fields[] = {field<&FileToken::text>(protected_key)};
  return read_record(in, "ProtectedToken", fields, out);
}

ReadResult<void> read_value(Reader& in, FileGameApi& out) {
  static constexpr launcher_core::json::Field<FileGameApi> fields[] = {
      field<&FileGameApi::api>("api"),
      field<&FileGameApi::token>("token"),
  };
  return read_record(in, "GameApiSession", fields, out);
}

// A place as read, before its status and counts are checked against each other. The optional
// counts keep a missing number apart from a given 0, so a waiting entry with place 0 of 0 passes
// the presence check.
struct PlaceFields {
  std::string status;
  std::optional<std::uint64_t> place;
  std::optional<std::uint64_t> of;
};

// A count that is given is a number: null is not a way to leave it out.
ReadResult<void> read_count(Reader& in, std::optional<std::uint64_t>& out) {
  auto value = in.read_unsigned(UINT64_MAX, "u64");
  if (!value) return unexpected(value.error());
  out = *value;
  return {};
}

// Matches exactly, case included: "notjoined" is unknown, and an unknown word fails the read of
// the whole file.
std::optional<WaitlistPlace::Status> status_of(std::string_view word) {
  if (word == "waiting") return WaitlistPlace::Status::Waiting;
  if (word == "notJoined") return WaitlistPlace::Status::NotJoined;
  if (word == "off") return WaitlistPlace::Status::Off;
  return std::nullopt;
}

// Waiting needs its place and its count. The array form holds exactly the
// values of its status; the object form may carry counts with another
// status, which mean nothing then.
ReadResult<void> read_value(Reader& in, FilePlace& out) {
  static constexpr launcher_core::json::Field<PlaceFields> fields[] = {
      field<&PlaceFields::status>("status"),
      field_with<&PlaceFields::place, read_count>("place", optional),
      field_with<&PlaceFields::of, read_count>("of", optional),
  };
  // The kind has to be taken now, because after `read_record` the reader has moved past the value
  // and the array check below could no longer be made.
  auto kind = in.peek();
  if (!kind) return unexpected(kind.error());
  PlaceFields place;
  if (auto read = read_record(in, "WaitlistPlace", fields, place); !read) return read;
  const auto status = status_of(place.status);
  if (!status) return unexpected(in.error("unknown waitlist status `" + place.status + "`"));
  if (*status == WaitlistPlace::Status::Waiting) {
    if (!place.place || !place.of) return unexpected(in.error("a waiting place needs its place and its count"));
    out.place = WaitlistPlace::waiting(*place.place, *place.of);
    return {};
  }
  // The array ["off", 1, 2] is refused here, while an object with status "off", place 1 and of 2
  // is accepted.
  if (*kind == ValueKind::Array && (place.place || place.of)) {
    return unexpected(in.error("only a waiting place has counts"));
  }
  // Counts carried by an object with another status are dropped, so the example above ends up as
  // Off with 0 and 0.
  out.place = {*status, 0, 0};
  return {};
}

ReadResult<void> read_value(Reader& in, FileRecord& out) {
  // The order of this table is part of the format: the array form has no keys and matches values
  // by position, so new fields belong at the end.
  static constexpr launcher_core::json::Field<FileRecord> fields[] = {
      field<&FileRecord::issuer>("issuer"),
      field<&FileRecord::subject>("subject"),
      field<&FileRecord::label>("label"),
      field<&FileRecord::token>("token"),
      field<&FileRecord::games>("games", optional),
      field<&FileRecord::admin>("admin", optional),
      field<&FileRecord::allowed>("allowed", optional),
      field<&FileRecord::game_api>("game_api", optional),
      field<&FileRecord::waitlist>("waitlist", optional),
  };
  return read_record(in, "Stored", fields, out);
}

// Opens the file's tokens one by one; none when one does not open.
class TokenOpener {
 public:
  explicit TokenOpener(TokenProtection& protection) : protection_(protection) {}

  // `out` is changed only on success. Undecodable base64 and a refused unprotect give the same
  // false.
  bool open(const FileToken& token, std::string& out) {
    if (token.plain) {
      // Once set, this stays set, so one plain token among several protected ones marks the whole
      // account.
      plain_tokens_ = true;
      out = token.text;
      return true;
    }
    auto sealed = from_base64(token.text);
    if (!sealed) return false;
    auto plain = protection_.unprotect(*sealed);
    if (!plain) return false;
    out = std::move(*plain);
    return true;
  }

  bool plain_tokens() const { return plain_tokens_; }

 private:
  TokenProtection& protection_;
  bool plain_tokens_ = false;
};

// A single token that does not open drops the whole account, even if it belongs to just one game
// and the launcher's own token opened.
std::optional<LoadedAccount> open_record(FileRecord record, TokenProtection& protection) {
  TokenOpener opener(protection);
  LoadedAccount loaded;
  Stored& stored = loaded.stored;
  stored.issuer = std::move(record.issuer);
  stored.subject = std::move(record.subject);
  stored.label = std::move(record.label);
  if (!opener.open(record.token, stored.token)) return std::nullopt;
  for (const auto& [game, token] : record.games) {
    // The index creates the game's entry before its token is opened. That is harmless on failure,
    // since `loaded` is then discarded.
    if (!opener.open(token, stored.games[game])) return std::nullopt;
  }
  stored.admin = record.admin;
  stored.allowed = std::move(record.allowed);
  for (auto& [game, session] : record.game_api) {
    GameApiSession& opened = stored.game_api[game];
    opened.api = std::move(session.api);
    if (!opener.open(session.token, opened.token)) return std::nullopt;
  }
  for (const auto& [game, place] : record.waitlist) stored.waitlist.emplace(game, place.place);
  // Has to come after the last `open` call; taken earlier, it would miss plain tokens among the
  // games or the game API sessions.
  loaded.plain_tokens = opener.plain_tokens();
  return loaded;
}

}  // namespace

// The key order here is the one in the reader's field table. An early return throws away the
// partial text with the writer.
launcher_core::Expected<std::string, std::string> account_file_text(const Stored& stored,
                                                                    TokenProtection& protection) {
  Writer out(launcher_core::json::Layout::Pretty);
  std::string error;
  out.begin_object();
  out.member("issuer", stored.issuer);
  out.member("subject", stored.subject);
  out.member("label", stored.label);
  out.key("token");
  if (!write_token(out, stored.token, protection, error)) return launcher_core::unexpected(std::move(error));
  out.key("games");
  out.begin_object();
  for (const auto& [game, token] : stored.games) {
    out.key(game);
    if (!write_token(out, token, protection, error)) return launcher_core::unexpected(std::move(error));
  }
  out.end_object();
  // Left out when unknown, so that it reads back as unknown and not as false.
  if (stored.admin) out.member("admin", *stored.admin);
  out.key("allowed");
  out.begin_object();
  for (const auto& [game, allowed] : stored.allowed) out.member(game, allowed);
  out.end_object();
  out.key("game_api");
  out.begin_object();
  for (const auto& [game, session] : stored.game_api) {
    out.key(game);
    out.begin_object();
    out.member("api", session.api);
    out.key("token");
    if (!write_token(out, session.token, protection, error)) return launcher_core::unexpected(std::move(error));
    out.end_object();
  }
  out.end_object();
  if (!stored.waitlist.empty()) {
    out.key("waitlist");
    out.begin_object();
    for (const auto& [game, place] : stored.waitlist) {
      out.key(game);
      write_place(out, place);
    }
    out.end_object();
  }
  out.end_object();
  return out.take();
}

// The layout is checked completely before the first token is opened, so malformed text never
// reaches the protection. Either failure gives none, without saying which it was.
std::optional<LoadedAccount> read_account_file(std::string_view text, TokenProtection& protection) {
  auto record = launcher_core::json::read_document<FileRecord>(text);
  if (!record) return std::nullopt;
  return open_record(std::move(*record), protection);
}

std::filesystem::path account_file_path(const std::filesystem::path& data_folder) {
  return data_folder / "account.json";
}

AccountFiles system_account_files() {
  AccountFiles files;
  files.write = [](const std::filesystem::path& path,
                   std::string_view bytes) -> launcher_core::Expected<void, std::string> {
    // The error is reduced to its message here, since the operations report text.
    auto written = olvane_launcher::write_atomic(path, bytes);
    if (!written) return launcher_core::unexpected(written.error().message);
    return {};
  };
  files.remove = [](const std::filesystem::path& path) -> launcher_core::Expected<void, std::string> {
    const std::error_code error = platform::remove_file(path);
    // A missing file is success, so signing out twice, or with nothing saved, reports no error.
    // Comparing with std::errc makes the test independent of the platform's own error numbers.
    if (error && error != std::errc::no_such_file_or_directory) {
      return launcher_core::unexpected(path.string() + ": " + error.message());
    }
    return {};
  };
  files.read = [](const std::filesystem::path& path) -> std::optional<std::string> {
    std::string bytes;
    // A true result here is a failure. An empty file still succeeds with empty text, which the
    // parser then refuses.
    if (platform::read_whole_file(path, bytes)) return std::nullopt;
    return bytes;
  };
  return files;
}

}  // namespace olvane_launcher::account
