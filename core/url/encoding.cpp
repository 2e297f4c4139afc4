/*
 * Percent-encodes and percent-decodes text byte by byte. The encoder tests each byte against one
 * of the sets and writes it either unchanged or as % with two upper-case digits; the set test is a
 * ladder in which a wider set falls through the tests of the narrower ones. Decoding can yield
 * bytes that are not UTF-8, so the form and host code repairs its result afterwards.
 */
#include "core/url/encoding.h"

#include "core/common/hex_digit.h"
#include "core/unicode/unicode.h"
#include "core/url/url.h"

namespace launcher_core {
namespace detail {

bool in_set(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;  // the C0 control percent-encode set
  if (set == EncodeSet::C0Control) return false;
  // Leaves the ladder here because this set holds the backtick, which Query lacks, and lacks "#",
  // which Query holds.
  if (set == EncodeSet::Fragment) return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
  // query
  if (c == ' ' || c == '"' || c == '#' || c == '<' || c == '>') return true;
  if (set == EncodeSet::Query) return false;
  if (set == EncodeSet::SpecialQuery) return c == '\'';
  // path
  if (c == '?' || c == '^' || c == '`' || c == '{' || c == '}') return true;
  if (set == EncodeSet::Path) return false;
  // userinfo
  if (c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= '^') || c == '|') return true;
  if (set == EncodeSet::Userinfo) return false;
  // component
  if ((c >= '$' && c <= '&') || c == '+' || c == ',') return true;
  if (set == EncodeSet::Component) return false;
  // application/x-www-form-urlencoded
  return c == '!' || (c >= '\'' && c <= ')') || c == '~';
}

void append_encoded(std::string& out, unsigned char c, EncodeSet set) {
  static constexpr char hex[] = "0123456789ABCDEF";
  if (in_set(c, set)) {
    out.push_back('%');
    out.push_back(hex[c >> 4]);
    out.push_back(hex[c & 0xF]);
  } else {
    out.push_back(static_cast<char>(c));
  }
}

std::string encode(std::string_view text, EncodeSet set) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) append_encoded(out, static_cast<unsigned char>(c), set);
  return out;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (to_lower_ascii(a[i]) != to_lower_ascii(b[i])) return false;
  return true;
}

}  // namespace detail

using namespace detail;

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // An escape without two hex digits stays as written, as in "%4" or "%zz". "%41" gives 4 * 16 +
    // 1 = 65, "A". The skip past both digits means "%2541" is decoded once, to "%41".
    if (text[i] == '%' && i + 2 < text.size() && hex_digit_value(text[i + 1]) >= 0 && hex_digit_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_digit_value(text[i + 1]) * 16 + hex_digit_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// Stricter than the Component set, which leaves ! ' ( ) * alone: here only ASCII letters, digits
// and - . _ ~ stay, and a space becomes %20.
std::string percent_encode_component(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    if (is_alpha(c) || is_digit(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(c);
    } else {
      const auto byte = static_cast<unsigned char>(c);
      out.push_back('%');
      out.push_back(hex[byte >> 4]);
      out.push_back(hex[byte & 0xF]);
    }
  }
  return out;
}

}  // namespace launcher_core
