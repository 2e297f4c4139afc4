/*
 * Turns the host text of a URL into its kind and normalized spelling, or into nothing when it is
 * not valid. A leading "[" selects the IPv6 path, the opaque flag selects plain encoding, and
 * everything else is decoded, mapped to ASCII and checked as a domain. Only that ASCII form is
 * then tested for an IPv4 address. Addresses are parsed to integers and written back, so different
 * spellings of one address come out the same.
 */
#include "core/url/host.h"

#include <array>
#include <cstdint>
#include <vector>

#include "core/unicode/unicode.h"
#include "core/common/hex_digit.h"
#include "core/url/encoding.h"

namespace launcher_core::detail {

namespace {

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

// An IPv4 number: decimal, octal with a leading 0, or hex with 0x. Values
// are capped just above 2^32, which every caller refuses anyway.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  // An empty part is no number, whereas "0x", whose digits are missing after the prefix, counts as
  // 0 below.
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
    const int digit = hex_digit_value(c);
    if (digit < 0 || digit >= radix || (radix != 16 && !is_digit(c))) return std::nullopt;
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
    // Once at the cap the value stays there, since every radix is at least 8, and the next product
    // of at most 2^33 * 16 + 15 fits 64 bits however long the input is.
    if (value > cap) value = cap;
  }
  return value;
}

// Yields at least one part, even for empty input, so callers may use back() unchecked. "a." gives
// "a" and "". The parts are views into the input and must not outlive it.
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
  // The last number fills all bytes the earlier ones leave: one part may go up to 2^32 - 1, two
  // parts leave 24 bits, four leave 8. "127.1" becomes 1 + (127 << 24), which is 127.0.0.1.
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

// Reads up to eight 16-bit pieces from the text between the brackets. A "::" takes up one piece
// index when met, and the pieces after it are moved to the end once their number is known.
std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view input) {
  std::array<std::uint16_t, 8> address{};
  int piece_index = 0;
  // Index of the first piece after "::", or -1 while none was seen; a second "::" is refused.
  int compress = -1;
  std::size_t pointer = 0;
  // Returns -1 past the end, which no byte can equal, so a NUL byte in the input is not taken for
  // the end.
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
    while (length < 4 && at(pointer) != -1 && hex_digit_value(static_cast<char>(at(pointer))) >= 0) {
      value = value * 0x10 + static_cast<unsigned>(hex_digit_value(static_cast<char>(at(pointer))));
      ++pointer;
      ++length;
    }
    if (at(pointer) == '.') {
      if (length == 0) return std::nullopt;
      // The digits before the dot were read as hex, so step back and read them again as decimal.
      // The four numbers need two pieces, hence the limit of 6 on the index.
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
          // A number that starts with 0 may have no further digit, so "01" is refused while "0" is
          // fine.
          if (ipv4_piece == -1)
            ipv4_piece = number;
          else if (ipv4_piece == 0)
            return std::nullopt;
          else
            ipv4_piece = ipv4_piece * 10 + number;
          if (ipv4_piece > 255) return std::nullopt;
          ++pointer;
        }
        // Two decimal numbers share a piece: 192.168 becomes 192 * 0x100 + 168 = 0xC0A8. The index
        // moves on after the second and the fourth.
        address[piece_index] = static_cast<std::uint16_t>(address[piece_index] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return std::nullopt;
      // Skips the store below, which would overwrite a piece with the hex reading of the first
      // number.
      break;
    } else if (at(pointer) == ':') {
      ++pointer;
      // A single colon at the end is refused. In "1::" the second colon is still ahead here and is
      // handled at the top of the loop.
      if (at(pointer) == -1) return std::nullopt;
    } else if (at(pointer) != -1) {
      return std::nullopt;
    }
    address[piece_index] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  if (compress != -1) {
    // For "1::2" the pieces are 1, 0, 2 with compress 2 and piece_index 3, so one swap moves the 2
    // from index 2 to index 7 and leaves zeros between.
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
      // Any piece before the run has already written its own colon, so one more completes the
      // "::"; at the start both are needed.
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    std::string piece;
    std::uint16_t value = address[i];
    // Runs at least once so that a zero piece is written as "0"; leading zeros never appear.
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
  // Labels starting with "xn--" are ASCII already but must still go through the IDNA processing,
  // which checks what they encode. Other ASCII domains only need lower-casing.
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
  // Checked on the result because decoding and mapping can bring such characters in: "a%2Fb"
  // arrives here as "a/b" and is refused.
  for (const char c : result)
    if (is_forbidden_domain_char(c)) return std::nullopt;
  return result;
}

}  // namespace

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
  // Escapes are decoded before the UTF-8 repair because a character may be spelled as several of
  // them, such as "%C3%A9".
  const std::string domain = unicode::utf8_decode_lossy(percent_decode(input));
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return std::nullopt;
  if (ends_in_a_number(*ascii)) {
    const auto address = parse_ipv4(*ascii);
    if (!address) return std::nullopt;
    return Host{HostKind::Ipv4, serialize_ipv4(*address)};
  }
  return Host{HostKind::Domain, std::move(*ascii)};
}

}  // namespace launcher_core::detail
