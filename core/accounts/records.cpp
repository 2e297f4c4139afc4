/*
 * Maps the JSON answers to records and checks what their shape alone cannot express. Each
 * read_value overload lists the keys of one record and leaves the reading to json::read_record.
 * read_json_answer yields an untyped tree after a nesting check, and read_failure extracts the
 * code from an error body. The last functions work on records already read: they insist on a
 * session token, turn a waitlist Answer into a consistent WaitlistPlace, and look up a value in a
 * map of lists.
 */
#include "core/accounts/records.h"

namespace launcher_core::accounts {

namespace {

// Deepest nesting accepted: 127 open brackets pass, the 128th fails.
constexpr std::size_t kAnswerDepth = 127;
using json::field;
using json::Presence;
constexpr Presence kOptional = Presence::Optional;

}  // namespace

json::ReadResult<void> read_value(json::Reader& reader, Detail& out) {
  static constexpr json::Field<Detail> fields[] = {field<&Detail::code>("code")};
  return json::read_record(reader, "Detail", fields, out);
}

// Together with Detail this reads {"error":{"code":"invalid_code"}}, the form read_failure looks
// for.
json::ReadResult<void> read_value(json::Reader& reader, Failure& out) {
  static constexpr json::Field<Failure> fields[] = {field<&Failure::error>("error")};
  return json::read_record(reader, "Failure", fields, out);
}

// The token is optional here, so a Session can be read without one. Code that needs it must pass
// the record through require_session_token.
json::ReadResult<void> read_value(json::Reader& reader, Session& out) {
  static constexpr json::Field<Session> fields[] = {
      field<&Session::subject>("subject"),
      field<&Session::game>("game"),
      field<&Session::isAnonymous>("isAnonymous"),
      field<&Session::sessionToken>("sessionToken", kOptional),
      field<&Session::email>("email", kOptional),
      field<&Session::providers>("providers", kOptional),
      field<&Session::providerEmail>("providerEmail", kOptional),
      field<&Session::admin>("admin", kOptional),
  };
  return json::read_record(reader, "Session", fields, out);
}

json::ReadResult<void> read_value(json::Reader& reader, CodeSent& out) {
  static constexpr json::Field<CodeSent> fields[] = {
      field<&CodeSent::email>("email"),
      field<&CodeSent::resendAfterSeconds>("resendAfterSeconds"),
  };
  return json::read_record(reader, "CodeSent", fields, out);
}

json::ReadResult<void> read_value(json::Reader& reader, ProviderFlow& out) {
  static constexpr json::Field<ProviderFlow> fields[] = {
      field<&ProviderFlow::url>("url"),
      field<&ProviderFlow::flow>("flow"),
      field<&ProviderFlow::pollSeconds>("pollSeconds"),
  };
  return json::read_record(reader, "ProviderFlow", fields, out);
}

json::ReadResult<void> read_value(json::Reader& reader, Grant& out) {
  static constexpr json::Field<Grant> fields[] = {field<&Grant::assertion>("assertion")};
  return json::read_record(reader, "Grant", fields, out);
}

json::ReadResult<void> read_value(json::Reader& reader, Standing& out) {
  static constexpr json::Field<Standing> fields[] = {field<&Standing::canPlay>("canPlay")};
  return json::read_record(reader, "Standing", fields, out);
}

json::ReadResult<void> read_value(json::Reader& reader, Me& out) {
  static constexpr json::Field<Me> fields[] = {field<&Me::access>("access")};
  return json::read_record(reader, "Me", fields, out);
}

// Place and of are optional because only a "waiting" status needs them; read_waitlist_answer
// enforces that.
json::ReadResult<void> read_value(json::Reader& reader, Answer& out) {
  static constexpr json::Field<Answer> fields[] = {
      field<&Answer::status>("status"),
      field<&Answer::place>("place", kOptional),
      field<&Answer::of>("of", kOptional),
  };
  return json::read_record(reader, "Answer", fields, out);
}

json::ReadResult<void> read_value(json::Reader& reader, Discovery& out) {
  static constexpr json::Field<Discovery> fields[] = {
      field<&Discovery::issuer>("issuer"),
      field<&Discovery::launcher>("launcher", kOptional),
      field<&Discovery::email_accounts>("email_accounts", kOptional),
      field<&Discovery::providers>("providers", kOptional),
      field<&Discovery::provider_return>("provider_return", kOptional),
  };
  return json::read_record(reader, "Discovery", fields, out);
}

// Scans the text once without building anything. It does not check that brackets pair up or that a
// string ends; such text passes here and is left to the parser.
bool within_answer_depth(std::string_view body) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : body) {
    if (in_string) {
      // The character after a backslash is skipped, so in "a\"[" the inner quote does not end the
      // string and the bracket is not counted.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        if (++depth > kAnswerDepth) return false;
        break;
      case ']':
      case '}':
        // A stray closer at depth 0 is ignored, since the unsigned count would otherwise wrap
        // round to a huge number.
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return true;
}

AccountsResult<boost::json::value> read_json_answer(std::string_view body) {
  // Must run before parse_tree, so that the parser never meets nesting beyond the limit.
  if (!within_answer_depth(body)) return unexpected(AccountsError::malformed());
  auto tree = json::parse_tree(body);
  if (!tree) return unexpected(AccountsError::malformed());
  return std::move(*tree);
}

// Gives nothing when the body is not a failure record, which lets send_raw decide by status. A
// record with an empty code still counts and returns an empty string.
std::optional<std::string> read_failure(std::string_view body) {
  auto failure = read_answer<Failure>(body);
  if (!failure) return std::nullopt;
  return std::move(failure->error.code);
}

// An empty token is treated like an absent one; otherwise the session is handed back unchanged.
AccountsResult<Session> require_session_token(Session session) {
  if (!session.sessionToken || session.sessionToken->empty()) return unexpected(AccountsError::malformed());
  return session;
}

AccountsResult<WaitlistPlace> read_waitlist_answer(const Answer& answer) {
  if (answer.status == "off") return WaitlistPlace{WaitlistPlace::Kind::Off};
  if (answer.status == "not_joined") return WaitlistPlace{WaitlistPlace::Kind::NotJoined};
  // Both numbers are tested for presence before they are read. Place 3 of 10 is accepted; 0 of 10,
  // 11 of 10, a lone place or an unknown status falls through to malformed.
  if (answer.status == "waiting" && answer.place && answer.of && *answer.place >= 1 && *answer.place <= *answer.of) {
    return WaitlistPlace{WaitlistPlace::Kind::Waiting, *answer.place, *answer.of};
  }
  return unexpected(AccountsError::malformed());
}

// An absent key and a key whose list lacks the value both give false. Elements must match exactly,
// including case.
bool list_map_contains(const ListMap& map, std::string_view key, std::string_view value) {
  auto found = map.find(key);
  if (found == map.end()) return false;
  for (const std::string& element : found->second) {
    if (element == value) return true;
  }
  return false;
}

}  // namespace launcher_core::accounts
