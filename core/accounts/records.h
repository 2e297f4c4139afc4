#pragma once
// The records in which the accounts host and the game API servers answer, and
// the helpers that judge or query them. Every record is read from an object
// (keys matched exactly, unknown keys skipped, a repeated key refused) or from
// an array of its fields in the order below; an optional field given as null
// counts as absent.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/accounts/error.h"
#include "core/json/record.h"

namespace launcher_core::accounts {

// Map of text to a list of text ("apple" -> ["launcher"]). A key repeated in
// the answer takes its later list.
using ListMap = std::map<std::string, std::vector<std::string>, std::less<>>;

struct Detail {
  std::string code;
  bool operator==(const Detail&) const = default;
};

// The body of an answer whose status is outside 200 to 299.
struct Failure {
  Detail error;
  bool operator==(const Failure&) const = default;
};

// A session of a signed-in account, or an anonymous guest session.
struct Session {
  std::string subject;
  std::string game;  // "launcher" for the launcher's own session
  bool isAnonymous = false;
  std::optional<std::string> sessionToken;
  std::optional<std::string> email;
  std::vector<std::string> providers;
  std::optional<std::string> providerEmail;
  bool admin = false;
  bool operator==(const Session&) const = default;
};

// The answer of the requests that e-mail a code.
struct CodeSent {
  std::string email;
  std::uint64_t resendAfterSeconds = 0;
  bool operator==(const CodeSent&) const = default;
};

// The answer that starts a browser sign-in.
struct ProviderFlow {
  std::string url;
  std::string flow;
  std::uint64_t pollSeconds = 0;
  bool operator==(const ProviderFlow&) const = default;
};

// A game assertion for one game API.
struct Grant {
  std::string assertion;
  bool operator==(const Grant&) const = default;
};

struct Standing {
  bool canPlay = false;
  bool operator==(const Standing&) const = default;
};

// A game API's view of the signed-in player.
struct Me {
  Standing access;
  bool operator==(const Me&) const = default;
};

// A game's waitlist answer.
struct Answer {
  std::string status;
  std::optional<std::uint64_t> place;
  std::optional<std::uint64_t> of;
  bool operator==(const Answer&) const = default;
};

// The accounts host's discovery document.
struct Discovery {
  std::string issuer;
  bool launcher = false;
  bool email_accounts = false;
  ListMap providers;
  ListMap provider_return;
  bool operator==(const Discovery&) const = default;
};

json::ReadResult<void> read_value(json::Reader& reader, Detail& out);
json::ReadResult<void> read_value(json::Reader& reader, Failure& out);
json::ReadResult<void> read_value(json::Reader& reader, Session& out);
json::ReadResult<void> read_value(json::Reader& reader, CodeSent& out);
json::ReadResult<void> read_value(json::Reader& reader, ProviderFlow& out);
json::ReadResult<void> read_value(json::Reader& reader, Grant& out);
json::ReadResult<void> read_value(json::Reader& reader, Standing& out);
json::ReadResult<void> read_value(json::Reader& reader, Me& out);
json::ReadResult<void> read_value(json::Reader& reader, Answer& out);
json::ReadResult<void> read_value(json::Reader& reader, Discovery& out);

// Reads a whole answer body as T under the answer rules: one JSON value with
// only whitespace around it, nesting at most 127 levels, valid UTF-8. Every
// failure is Malformed; the reader's message is not kept.
template <class T>
AccountsResult<T> read_answer(std::string_view body);

// The same for a value read before as a plain JSON value.
template <class T>
AccountsResult<T> read_answer_value(const boost::json::value& value);

// A plain JSON value under the answer rules; a key repeated in one object
// keeps its first position and takes the last value.
AccountsResult<boost::json::value> read_json_answer(std::string_view body);

// True when the body nests arrays and objects no deeper than 127 levels.
bool within_answer_depth(std::string_view body);

// The `code` of a Failure body, or nothing when the body is not one.
std::optional<std::string> read_failure(std::string_view body);

// The same session when it carries a non-empty token; otherwise Malformed.
AccountsResult<Session> require_session_token(Session session);

// A game's waitlist standing.
struct WaitlistPlace {
  enum class Kind : std::uint8_t { Off, NotJoined, Waiting };
  Kind kind = Kind::Off;
  std::uint64_t place = 0;  // Waiting only: at least 1 and at most `of`
  std::uint64_t of = 0;
  bool operator==(const WaitlistPlace&) const = default;
};

// "off" -> Off, "not_joined" -> NotJoined, "waiting" with 1 <= place <= of ->
// Waiting; everything else Malformed.
AccountsResult<WaitlistPlace> read_waitlist_answer(const Answer& answer);

// True when the map has the key and its list holds the value.
bool list_map_contains(const ListMap& map, std::string_view key, std::string_view value);

// --- templates -----------------------------------------------------------------

template <class T>
AccountsResult<T> read_answer(std::string_view body) {
  if (!within_answer_depth(body)) return unexpected(AccountsError::malformed());
  auto value = json::read_document<T>(body);
  if (!value) return unexpected(AccountsError::malformed());
  return std::move(*value);
}

template <class T>
AccountsResult<T> read_answer_value(const boost::json::value& value) {
  auto read = json::read_tree<T>(value);
  if (!read) return unexpected(AccountsError::malformed());
  return std::move(*read);
}

}  // namespace launcher_core::accounts
