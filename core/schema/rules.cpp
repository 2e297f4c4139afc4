/*
 * Checks short fields of a document and words the reason when one fails. Id rules work on bytes
 * through is_valid_id, text length is counted in Unicode scalars, and the three URL checks parse
 * first and then test parts of the parsed Url rather than the raw text. Sentences that show the
 * given value pass it through quoted_form, so a line feed in it cannot break up the message. The
 * functions share no state and need no order of calls.
 */
#include "core/schema/rules.h"

#include "core/unicode/unicode.h"
#include "core/url/url.h"

namespace launcher_core {

namespace {

void append_hex_escape(std::string& out, char32_t scalar) {
  static constexpr char digits[] = "0123456789abcdef";
  char buffer[8];
  int length = 0;
  do {
    buffer[length++] = digits[scalar & 0xF];
    scalar >>= 4;
  } while (scalar != 0);
  out += "\\u{";
  while (length > 0) out.push_back(buffer[--length]);
  out.push_back('}');
}

// https, or http on the loopback names that local servers use.
bool is_https_or_local_http(const Url& url) {
  if (url.scheme() == "https") return true;
  if (url.scheme() != "http") return false;
  const auto host = url.host();
  return host && (*host == "localhost" || *host == "127.0.0.1");
}

bool is_id_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

}  // namespace

std::string quoted_form(std::string_view value) {
  std::string out;
  out.reserve(value.size() + 2);
  out.push_back('"');
  for (std::size_t i = 0; i < value.size();) {
    const auto decoded = unicode::decode_utf8(value, i);
    if (!decoded) {
      // A byte that does not decode is stepped over alone, so two bad bytes in a row give two
      // escapes and decoding resumes at the very next byte.
      append_hex_escape(out, 0xFFFD);
      ++i;
      continue;
    }
    const char32_t c = decoded->scalar;
    switch (c) {
      case U'"': out += "\\\""; break;
      case U'\\': out += "\\\\"; break;
      case U'\t': out += "\\t"; break;
      case U'\r': out += "\\r"; break;
      case U'\n': out += "\\n"; break;
      case U'\0': out += "\\0"; break;
      default:
        if (unicode::is_printable(c))
          out.append(value.substr(i, decoded->length));
        else
          append_hex_escape(out, c);
    }
    i += decoded->length;
  }
  out.push_back('"');
  return out;
}

bool is_valid_id(std::string_view text, std::size_t max_length) {
  // The length tests come first because text[0] needs a non-empty text. A dash may end an id or
  // repeat, but not start it: "a--" passes and "-a" fails.
  if (text.empty() || text.size() > max_length || !is_id_char(text[0])) return false;
  for (const char c : text.substr(1))
    if (!is_id_char(c) && c != '-') return false;
  return true;
}

Expected<void, std::string> check_game_id(std::string_view id) {
  if (is_valid_id(id, max_game_id_length)) return {};
  return unexpected("game id " + quoted_form(id) + " is not lowercase letters, digits and dashes");
}

Expected<void, std::string> check_channel(std::string_view channel) {
  if (is_valid_id(channel, max_channel_length)) return {};
  return unexpected("channel " + quoted_form(channel) + " is not lowercase letters, digits and dashes");
}

Expected<void, std::string> check_text_length(std::string_view label, std::string_view text, std::size_t minimum,
                                              std::size_t maximum) {
  const std::size_t count = unicode::count_scalars(text);
  if (count < minimum) return unexpected(std::string(label) + " is empty");
  if (count > maximum)
    return unexpected(std::string(label) + " is longer than " + std::to_string(maximum) + " characters");
  return {};
}

Expected<void, std::string> check_https_url(std::string_view text) {
  const auto url = parse_url(text);
  if (url && url->scheme() == "https") return {};
  return unexpected(quoted_form(text) + " is not an https URL");
}

Expected<void, std::string> check_https_address(std::string_view text) {
  const auto url = parse_url(text);
  if (!url) return unexpected(quoted_form(text) + " is not a URL");
  if (is_https_or_local_http(*url) && !url->query() && !url->fragment()) return {};
  return unexpected(quoted_form(text) + " is not an https address");
}

Expected<void, std::string> check_https_origin(std::string_view text) {
  const auto url = parse_url(text);
  if (!url) return unexpected(quoted_form(text) + " is not a URL");
  if (is_https_or_local_http(*url) && url->path() == "/" && !url->query()) return {};
  return unexpected(quoted_form(text) + " is not an https origin");
}

}  // namespace launcher_core
