#include "core/url/url.h"

#include <array>
#include <cstring>

#include "core/unicode/unicode.h"

namespace launcher_core {

namespace {

// ---- Percent-encode sets ----------------------------------------------------

enum class EncodeSet : std::uint8_t { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo, Component, Form };

bool in_set(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;  // the C0 control percent-encode set
  if (set == EncodeSet::C0Control) return false;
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

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Bytes that are not UTF-8 become U+FFFD, as a decoder without BOM does.
std::string utf8_decode_lossy(std::string_view bytes) {
  if (unicode::is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  for (std::size_t i = 0; i < bytes.size();) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      out.push_back(bytes[i++]);
      continue;
    }
    if (const auto decoded = unicode::decode_utf8(bytes, i)) {
      out.append(bytes.substr(i, decoded->length));
      i += decoded->length;
      continue;
    }
    out += "\xEF\xBF\xBD";
    // A maximal subpart of a sequence counts as one error.
    const auto lead = static_cast<unsigned char>(bytes[i]);
    std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 1;
    std::size_t take = 1;
    while (take < length && i + take < bytes.size()) {
      std::string probe(bytes.substr(i, take + 1));
      probe.append(length - take - 1, '\x80');
      if (!unicode::decode_utf8(probe, 0)) break;
      ++take;
    }
    i += take;
  }
  return out;
}

// ---- Character classes -----------------------------------------------------

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char to_lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool is_forbidden_host_char(char c) {
  switch (c) {
    case '\0': case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<':
    case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

bool is_forbidden_domain_char(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return is_forbidden_host_char(c) || byte <= 0x1F || c == '%' || byte == 0x7F;
}

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && s[1] == ':';
}
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  return s.size() == 2 || s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#';
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (to_lower_ascii(a[i]) != to_lower_ascii(b[i])) return false;
  return true;
}
bool is_single_dot(std::string_view s) { return s == "." || equals_ignoring_case(s, "%2e"); }
bool is_double_dot(std::string_view s) {
  return s == ".." || equals_ignoring_case(s, ".%2e") || equals_ignoring_case(s, "%2e.") ||
         equals_ignoring_case(s, "%2e%2e");
}

// ---- Hosts -----------------------------------------------------------------

struct Host {
  HostKind kind;
  std::string serialized;
};

// An IPv4 number: decimal, octal with a leading 0, or hex with 0x. Values
// are capped just above 2^32, which every caller refuses anyway.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  int radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  if (input.empty()) return 0;
  std::uint64_t value = 0;
  constexpr std::uint64_t cap = (std::uint64_t{1} << 33);
  for (const char c : input) {
    const int digit = hex_value(c);
    if (digit < 0 || digit >= radix || (radix != 16 && !is_digit(c))) return std::nullopt;
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
    if (value > cap) value = cap;
  }
  return value;
}

std::vector<std::string_view> split_dots(std::string_view input) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = input.find('.', start);
    parts.push_back(input.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

bool ends_in_a_number(std::string_view input) {
  std::vector<std::string_view> parts = split_dots(input);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return parse_ipv4_number(last).has_value();
}

std::optional<std::uint32_t> parse_ipv4(std::string_view input) {
  std::vector<std::string_view> parts = split_dots(input);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (const std::string_view part : parts) {
    const auto number = parse_ipv4_number(part);
    if (!number) return std::nullopt;
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(address);
}

std::string serialize_ipv4(std::uint32_t address) {
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
         std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view input) {
  std::array<std::uint16_t, 8> address{};
  int piece_index = 0;
  int compress = -1;
  std::size_t pointer = 0;
  const auto at = [&](std::size_t i) -> int { return i < input.size() ? static_cast<unsigned char>(input[i]) : -1; };
  if (at(pointer) == ':') {
    if (at(pointer + 1) != ':') return std::nullopt;
    pointer += 2;
    ++piece_index;
    compress = piece_index;
  }
  while (at(pointer) != -1) {
    if (piece_index == 8) return std::nullopt;
    if (at(pointer) == ':') {
      if (compress != -1) return std::nullopt;
      ++pointer;
      ++piece_index;
      compress = piece_index;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && at(pointer) != -1 && hex_value(static_cast<char>(at(pointer))) >= 0) {
      value = value * 0x10 + static_cast<unsigned>(hex_value(static_cast<char>(at(pointer))));
      ++pointer;
      ++length;
    }
    if (at(pointer) == '.') {
      if (length == 0) return std::nullopt;
      pointer -= static_cast<std::size_t>(length);
      if (piece_index > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(pointer) != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(pointer) == '.' && numbers_seen < 4)
            ++pointer;
          else
            return std::nullopt;
        }
        if (at(pointer) == -1 || !is_digit(static_cast<char>(at(pointer)))) return std::nullopt;
        while (at(pointer) != -1 && is_digit(static_cast<char>(at(pointer)))) {
          const int number = at(pointer) - '0';
          if (ipv4_piece == -1)
            ipv4_piece = number;
          else if (ipv4_piece == 0)
            return std::nullopt;
          else
            ipv4_piece = ipv4_piece * 10 + number;
          if (ipv4_piece > 255) return std::nullopt;
          ++pointer;
        }
        address[piece_index] = static_cast<std::uint16_t>(address[piece_index] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    } else if (at(pointer) == ':') {
      ++pointer;
      if (at(pointer) == -1) return std::nullopt;
    } else if (at(pointer) != -1) {
      return std::nullopt;
    }
    address[piece_index] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  if (compress != -1) {
    int swaps = piece_index - compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
  // Compress the first longest run of two or more zero pieces.
  int compress = -1, best = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j;
  }
  static constexpr char hex[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (compress == i) {
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    std::string piece;
    std::uint16_t value = address[i];
    do {
      piece.insert(piece.begin(), hex[value & 0xF]);
      value = static_cast<std::uint16_t>(value >> 4);
    } while (value != 0);
    out += piece;
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
  return out;
}

std::optional<std::string> domain_to_ascii(std::string_view domain) {
  bool ascii = true;
  for (const char c : domain) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  bool punycode_label = false;
  for (const std::string_view label : split_dots(domain))
    punycode_label = punycode_label || (label.size() >= 4 && equals_ignoring_case(label.substr(0, 4), "xn--"));
  std::string result;
  if (ascii && !punycode_label) {
    result.reserve(domain.size());
    for (const char c : domain) result.push_back(to_lower_ascii(c));
  } else {
    auto mapped = unicode::idna_to_ascii(domain);
    if (!mapped || mapped->empty()) return std::nullopt;
    result = std::move(*mapped);
  }
  for (const char c : result)
    if (is_forbidden_domain_char(c)) return std::nullopt;
  return result;
}

std::optional<Host> parse_host(std::string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return std::nullopt;
    const auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::nullopt;
    return Host{HostKind::Ipv6, serialize_ipv6(*address)};
  }
  if (is_opaque) {
    for (const char c : input)
      if (c != '%' && is_forbidden_host_char(c)) return std::nullopt;
    return Host{HostKind::Opaque, encode(input, EncodeSet::C0Control)};
  }
  const std::string domain = utf8_decode_lossy(percent_decode(input));
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return std::nullopt;
  if (ends_in_a_number(*ascii)) {
    const auto address = parse_ipv4(*ascii);
    if (!address) return std::nullopt;
    return Host{HostKind::Ipv4, serialize_ipv4(*address)};
  }
  return Host{HostKind::Domain, std::move(*ascii)};
}

}  // namespace

// ---- The basic URL parser --------------------------------------------------

class UrlParser {
 public:
  static std::optional<Url> parse(std::string_view raw, const Url* base);

 private:
  enum class State {
    SchemeStart, Scheme, NoScheme, SpecialRelativeOrAuthority, PathOrAuthority, Relative, RelativeSlash,
    SpecialAuthoritySlashes, SpecialAuthorityIgnoreSlashes, Authority, Host, Port, File, FileSlash, FileHost,
    PathStart, Path, OpaquePath, Query, Fragment,
  };

  static void shorten_path(Url& url) {
    if (url.scheme_ == "file" && url.segments_.size() == 1 && is_normalized_windows_drive_letter(url.segments_[0]))
      return;
    if (!url.segments_.empty()) url.segments_.pop_back();
  }

  static void copy_authority(Url& url, const Url& base) {
    url.username_ = base.username_;
    url.password_ = base.password_;
    url.host_kind_ = base.host_kind_;
    url.host_ = base.host_;
    url.port_ = base.port_;
  }

  static void set_host(Url& url, Host host) {
    url.host_kind_ = host.kind;
    url.host_ = std::move(host.serialized);
  }
};

std::optional<Url> UrlParser::parse(std::string_view raw, const Url* base) {
  // Trim C0 controls and spaces at both ends, drop tabs and line breaks.
  std::size_t begin = 0, end = raw.size();
  while (begin < end && static_cast<unsigned char>(raw[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(raw[end - 1]) <= 0x20) --end;
  std::string cleaned;
  cleaned.reserve(end - begin);
  for (std::size_t i = begin; i < end; ++i)
    if (raw[i] != '\t' && raw[i] != '\n' && raw[i] != '\r') cleaned.push_back(raw[i]);
  const std::string input = utf8_decode_lossy(cleaned);

  Url url;
  State state = State::SchemeStart;
  std::string buffer;
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
  const std::ptrdiff_t size = static_cast<std::ptrdiff_t>(input.size());
  const auto remaining_starts_with = [&](std::ptrdiff_t pointer, char c) {
    return pointer + 1 < size && input[static_cast<std::size_t>(pointer + 1)] == c;
  };
  const auto special = [&] { return is_special_scheme(url.scheme_); };

  for (std::ptrdiff_t pointer = 0; pointer <= size; ++pointer) {
    const int c = pointer < size ? static_cast<unsigned char>(input[static_cast<std::size_t>(pointer)]) : -1;
    const bool eof = c == -1;
    const char ch = eof ? '\0' : static_cast<char>(c);
    switch (state) {
      case State::SchemeStart:
        if (!eof && is_alpha(ch)) {
          buffer.push_back(to_lower_ascii(ch));
          state = State::Scheme;
        } else {
          state = State::NoScheme;
          --pointer;
        }
        break;

      case State::Scheme:
        if (!eof && (is_alpha(ch) || is_digit(ch) || ch == '+' || ch == '-' || ch == '.')) {
          buffer.push_back(to_lower_ascii(ch));
        } else if (ch == ':' && !eof) {
          url.scheme_ = std::move(buffer);
          buffer.clear();
          if (url.scheme_ == "file") {
            state = State::File;
          } else if (special() && base != nullptr && base->scheme_ == url.scheme_) {
            state = State::SpecialRelativeOrAuthority;
          } else if (special()) {
            state = State::SpecialAuthoritySlashes;
          } else if (remaining_starts_with(pointer, '/')) {
            state = State::PathOrAuthority;
            ++pointer;
          } else {
            url.opaque_path_ = std::string();
            state = State::OpaquePath;
          }
        } else {
          buffer.clear();
          state = State::NoScheme;
          pointer = -1;
        }
        break;

      case State::NoScheme:
        if (base == nullptr || (base->opaque_path_ && ch != '#')) return std::nullopt;
        if (base->opaque_path_ && ch == '#') {
          url.scheme_ = base->scheme_;
          url.opaque_path_ = base->opaque_path_;
          url.query_ = base->query_;
          url.fragment_ = std::string();
          state = State::Fragment;
        } else if (base->scheme_ != "file") {
          state = State::Relative;
          --pointer;
        } else {
          state = State::File;
          --pointer;
        }
        break;

      case State::SpecialRelativeOrAuthority:
        if (ch == '/' && remaining_starts_with(pointer, '/')) {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++pointer;
        } else {
          state = State::Relative;
          --pointer;
        }
        break;

      case State::PathOrAuthority:
        if (ch == '/') {
          state = State::Authority;
        } else {
          state = State::Path;
          --pointer;
        }
        break;

      case State::Relative:
        url.scheme_ = base->scheme_;
        if (ch == '/' || (special() && ch == '\\')) {
          state = State::RelativeSlash;
        } else {
          copy_authority(url, *base);
          url.segments_ = base->segments_;
          url.query_ = base->query_;
          if (ch == '?') {
            url.query_ = std::string();
            state = State::Query;
          } else if (ch == '#') {
            url.fragment_ = std::string();
            state = State::Fragment;
          } else if (!eof) {
            url.query_.reset();
            shorten_path(url);
            state = State::Path;
            --pointer;
          }
        }
        break;

      case State::RelativeSlash:
        if (special() && (ch == '/' || ch == '\\')) {
          state = State::SpecialAuthorityIgnoreSlashes;
        } else if (ch == '/') {
          state = State::Authority;
        } else {
          copy_authority(url, *base);
          state = State::Path;
          --pointer;
        }
        break;

      case State::SpecialAuthoritySlashes:
        if (ch == '/' && remaining_starts_with(pointer, '/')) {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++pointer;
        } else {
          state = State::SpecialAuthorityIgnoreSlashes;
          --pointer;
        }
        break;

      case State::SpecialAuthorityIgnoreSlashes:
        if (ch != '/' && ch != '\\') {
          state = State::Authority;
          --pointer;
        }
        break;

      case State::Authority:
        if (ch == '@' && !eof) {
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          for (const char b : buffer) {
            if (b == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            append_encoded(password_token_seen ? url.password_ : url.username_, static_cast<unsigned char>(b),
                           EncodeSet::Userinfo);
          }
          buffer.clear();
        } else if (eof || ch == '/' || ch == '?' || ch == '#' || (special() && ch == '\\')) {
          if (at_sign_seen && buffer.empty()) return std::nullopt;
          pointer -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::Host;
        } else {
          buffer.push_back(ch);
        }
        break;

      case State::Host:
        if (ch == ':' && !eof && !inside_brackets) {
          if (buffer.empty()) return std::nullopt;
          auto host = parse_host(buffer, !special());
          if (!host) return std::nullopt;
          set_host(url, std::move(*host));
          buffer.clear();
          state = State::Port;
        } else if (eof || ch == '/' || ch == '?' || ch == '#' || (special() && ch == '\\')) {
          --pointer;
          if (special() && buffer.empty()) return std::nullopt;
          if (buffer.empty()) {
            url.host_kind_ = HostKind::Empty;
            url.host_.clear();
          } else {
            auto host = parse_host(buffer, !special());
            if (!host) return std::nullopt;
            set_host(url, std::move(*host));
          }
          buffer.clear();
          state = State::PathStart;
        } else {
          if (ch == '[') inside_brackets = true;
          if (ch == ']') inside_brackets = false;
          buffer.push_back(ch);
        }
        break;

      case State::Port:
        if (!eof && is_digit(ch)) {
          buffer.push_back(ch);
        } else if (eof || ch == '/' || ch == '?' || ch == '#' || (special() && ch == '\\')) {
          if (!buffer.empty()) {
            std::uint32_t port = 0;
            for (const char d : buffer) {
              port = port * 10 + static_cast<std::uint32_t>(d - '0');
              if (port > 65535) return std::nullopt;
            }
            const auto fallback = default_port(url.scheme_);
            if (fallback && *fallback == port)
              url.port_.reset();
            else
              url.port_ = static_cast<std::uint16_t>(port);
            buffer.clear();
          }
          state = State::PathStart;
          --pointer;
        } else {
          return std::nullopt;
        }
        break;

      case State::File:
        url.scheme_ = "file";
        url.host_kind_ = HostKind::Empty;
        url.host_.clear();
        if (ch == '/' || ch == '\\') {
          state = State::FileSlash;
        } else if (base != nullptr && base->scheme_ == "file") {
          url.host_kind_ = base->host_kind_;
          url.host_ = base->host_;
          url.segments_ = base->segments_;
          url.query_ = base->query_;
          if (ch == '?') {
            url.query_ = std::string();
            state = State::Query;
          } else if (ch == '#') {
            url.fragment_ = std::string();
            state = State::Fragment;
          } else if (!eof) {
            url.query_.reset();
            if (!starts_with_windows_drive_letter(std::string_view(input).substr(static_cast<std::size_t>(pointer))))
              shorten_path(url);
            else
              url.segments_.clear();
            state = State::Path;
            --pointer;
          }
        } else {
          state = State::Path;
          --pointer;
        }
        break;

      case State::FileSlash:
        if (ch == '/' || ch == '\\') {
          state = State::FileHost;
        } else {
          if (base != nullptr && base->scheme_ == "file") {
            url.host_kind_ = base->host_kind_;
            url.host_ = base->host_;
            if (!starts_with_windows_drive_letter(std::string_view(input).substr(static_cast<std::size_t>(pointer))) &&
                !base->segments_.empty() && is_normalized_windows_drive_letter(base->segments_[0]))
              url.segments_.push_back(base->segments_[0]);
          }
          state = State::Path;
          --pointer;
        }
        break;

      case State::FileHost:
        if (eof || ch == '/' || ch == '\\' || ch == '?' || ch == '#') {
          --pointer;
          if (is_windows_drive_letter(buffer)) {
            state = State::Path;  // the buffer becomes the first segment
          } else if (buffer.empty()) {
            url.host_kind_ = HostKind::Empty;
            url.host_.clear();
            state = State::PathStart;
          } else {
            auto host = parse_host(buffer, false);
            if (!host) return std::nullopt;
            if (host->serialized == "localhost") host = Host{HostKind::Empty, ""};
            set_host(url, std::move(*host));
            buffer.clear();
            state = State::PathStart;
          }
        } else {
          buffer.push_back(ch);
        }
        break;

      case State::PathStart:
        if (special()) {
          state = State::Path;
          if (ch != '/' && ch != '\\') --pointer;
        } else if (ch == '?') {
          url.query_ = std::string();
          state = State::Query;
        } else if (ch == '#') {
          url.fragment_ = std::string();
          state = State::Fragment;
        } else if (!eof) {
          state = State::Path;
          if (ch != '/') --pointer;
        }
        break;

      case State::Path:
        if (eof || ch == '/' || (special() && ch == '\\') || ch == '?' || ch == '#') {
          const bool slash = ch == '/' || (special() && ch == '\\');
          if (is_double_dot(buffer)) {
            shorten_path(url);
            if (!slash) url.segments_.emplace_back();
          } else if (is_single_dot(buffer) && !slash) {
            url.segments_.emplace_back();
          } else if (!is_single_dot(buffer)) {
            if (url.scheme_ == "file" && url.segments_.empty() && is_windows_drive_letter(buffer)) buffer[1] = ':';
            url.segments_.push_back(std::move(buffer));
          }
          buffer.clear();
          if (ch == '?') {
            url.query_ = std::string();
            state = State::Query;
          } else if (ch == '#') {
            url.fragment_ = std::string();
            state = State::Fragment;
          }
        } else {
          append_encoded(buffer, static_cast<unsigned char>(ch), EncodeSet::Path);
        }
        break;

      case State::OpaquePath:
        if (ch == '?') {
          url.query_ = std::string();
          state = State::Query;
        } else if (ch == '#') {
          url.fragment_ = std::string();
          state = State::Fragment;
        } else if (ch == ' ') {
          const bool before_query_or_fragment = remaining_starts_with(pointer, '?') || remaining_starts_with(pointer, '#');
          *url.opaque_path_ += before_query_or_fragment ? "%20" : " ";
        } else if (!eof) {
          append_encoded(*url.opaque_path_, static_cast<unsigned char>(ch), EncodeSet::C0Control);
        }
        break;

      case State::Query:
        if (eof || ch == '#') {
          *url.query_ += encode(buffer, special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
          buffer.clear();
          if (ch == '#') {
            url.fragment_ = std::string();
            state = State::Fragment;
          }
        } else {
          buffer.push_back(ch);
        }
        break;

      case State::Fragment:
        if (!eof) append_encoded(*url.fragment_, static_cast<unsigned char>(ch), EncodeSet::Fragment);
        break;
    }
  }
  return url;
}

// ---- Url -------------------------------------------------------------------

bool Url::is_special() const { return is_special_scheme(scheme_); }

std::optional<std::string> Url::host() const {
  if (host_kind_ == HostKind::None) return std::nullopt;
  return host_;
}

std::optional<std::uint16_t> Url::port_or_default() const {
  if (port_) return port_;
  return default_port(scheme_);
}

std::string Url::path() const {
  if (opaque_path_) return *opaque_path_;
  std::string out;
  for (const std::string& segment : segments_) {
    out.push_back('/');
    out += segment;
  }
  return out;
}

std::string Url::href_without_fragment() const {
  std::string out = scheme_ + ":";
  if (host_kind_ != HostKind::None) {
    out += "//";
    if (!username_.empty() || !password_.empty()) {
      out += username_;
      if (!password_.empty()) out += ":" + password_;
      out.push_back('@');
    }
    out += host_;
    if (port_) out += ":" + std::to_string(*port_);
  } else if (!opaque_path_ && segments_.size() > 1 && segments_[0].empty()) {
    out += "/.";
  }
  out += path();
  if (query_) out += "?" + *query_;
  return out;
}

std::string Url::href() const {
  std::string out = href_without_fragment();
  if (fragment_) out += "#" + *fragment_;
  return out;
}

std::string Url::origin() const {
  if (scheme_ == "blob") {
    const auto inner = parse_url(path());
    if (inner && (inner->scheme_ == "http" || inner->scheme_ == "https")) return inner->origin();
    return "null";
  }
  if (scheme_ == "http" || scheme_ == "https" || scheme_ == "ws" || scheme_ == "wss" || scheme_ == "ftp") {
    std::string out = scheme_ + "://" + host_;
    if (port_) out += ":" + std::to_string(*port_);
    return out;
  }
  return "null";
}

void Url::set_query(std::optional<std::string_view> query) {
  if (!query) {
    query_.reset();
    return;
  }
  std::string cleaned;
  for (const char c : *query)
    if (c != '\t' && c != '\n' && c != '\r') cleaned.push_back(c);
  query_ = encode(utf8_decode_lossy(cleaned), is_special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
}

void Url::set_fragment(std::optional<std::string_view> fragment) {
  if (!fragment) {
    fragment_.reset();
    return;
  }
  std::string cleaned;
  for (const char c : *fragment)
    if (c != '\t' && c != '\n' && c != '\r') cleaned.push_back(c);
  fragment_ = encode(utf8_decode_lossy(cleaned), EncodeSet::Fragment);
}

// ---- Free functions --------------------------------------------------------

std::optional<Url> parse_url(std::string_view input) { return UrlParser::parse(input, nullptr); }

std::optional<Url> join_url(const Url& base, std::string_view reference) { return UrlParser::parse(reference, &base); }

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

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

std::vector<std::pair<std::string, std::string>> form_pairs(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::size_t start = 0;
  while (start <= query.size()) {
    std::size_t amp = query.find('&', start);
    if (amp == std::string_view::npos) amp = query.size();
    const std::string_view sequence = query.substr(start, amp - start);
    start = amp + 1;
    if (sequence.empty()) continue;
    const std::size_t equals = sequence.find('=');
    std::string name(sequence.substr(0, equals));
    std::string value(equals == std::string_view::npos ? std::string_view() : sequence.substr(equals + 1));
    for (char& c : name) c = c == '+' ? ' ' : c;
    for (char& c : value) c = c == '+' ? ' ' : c;
    pairs.emplace_back(utf8_decode_lossy(percent_decode(name)), utf8_decode_lossy(percent_decode(value)));
  }
  return pairs;
}

std::string form_serialize(const std::vector<std::pair<std::string, std::string>>& pairs) {
  const auto encode_form = [](std::string& out, std::string_view text) {
    for (const char c : utf8_decode_lossy(text)) {
      if (c == ' ')
        out.push_back('+');
      else
        append_encoded(out, static_cast<unsigned char>(c), EncodeSet::Form);
    }
  };
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out.push_back('&');
    encode_form(out, name);
    out.push_back('=');
    encode_form(out, value);
  }
  return out;
}

}  // namespace launcher_core
