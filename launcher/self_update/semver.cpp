/*
 * Parses semantic versions and puts them in a total order. The parser cuts the text from the back,
 * build metadata first, then the pre-release, and reads what remains as three numbers; any bad
 * piece rejects the whole text. The comparison goes through the same fields from the front and
 * stops at the first difference, with both identifier lists sharing one set of rules.
 */
#include "launcher/self_update/semver.h"

#include <algorithm>

namespace olvane_launcher {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
bool all_digits(std::string_view text) { return !text.empty() && std::all_of(text.begin(), text.end(), is_digit); }

std::optional<std::uint64_t> read_number(std::string_view text) {
  if (!all_digits(text) || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before it happens: after 1844674407370955161 a digit 5 still fits and
    // gives the 64-bit maximum, while a 6 is rejected.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<std::vector<std::string>> read_identifiers(std::string_view text, bool numeric_without_zeros) {
  std::vector<std::string> identifiers;
  for (;;) {
    const std::size_t dot = text.find('.');
    const std::string_view part = text.substr(0, dot);
    // An empty part covers an empty text, a leading or trailing dot and two dots in a row, so
    // "1.2.3-" and "1.2.3-a..b" both fail.
    if (part.empty() || !std::all_of(part.begin(), part.end(), is_identifier_char)) return std::nullopt;
    if (numeric_without_zeros && all_digits(part) && part.size() > 1 && part[0] == '0') return std::nullopt;
    identifiers.emplace_back(part);
    if (dot == std::string_view::npos) return identifiers;
    text.remove_prefix(dot + 1);
  }
}

// Numeric identifiers by value (leading zeros aside), before alphanumeric
// ones, which compare as ASCII text.
std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
  const bool a_number = all_digits(a), b_number = all_digits(b);
  if (a_number && b_number) {
    // Strips leading zeros but keeps the last digit, so "000" becomes "0" and not an empty text.
    const std::string_view a_value = a.substr(std::min(a.find_first_not_of('0'), a.size() - 1));
    const std::string_view b_value = b.substr(std::min(b.find_first_not_of('0'), b.size() - 1));
    // Without leading zeros the longer number is the larger one, so values beyond 64 bits compare
    // without conversion: "10" comes after "9".
    if (a_value.size() != b_value.size()) return a_value.size() <=> b_value.size();
    if (auto order = a_value.compare(b_value) <=> 0; order != 0) return order;
    // Equal values fall back to the full text, so "007" orders before "7" and only identical
    // identifiers compare equal.
    return a.compare(b) <=> 0;
  }
  if (a_number != b_number) return a_number ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

std::strong_ordering compare_lists(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (auto order = compare_identifier(a[i], b[i]); order != 0) return order;
  }
  // With a common beginning, the shorter list comes first: "alpha" before "alpha.1".
  return a.size() <=> b.size();
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer version;
  // The plus is handled before the dash because build metadata may contain dashes: in "1.2.3+a-b"
  // the dash starts no pre-release.
  const std::size_t plus = text.find('+');
  if (plus != std::string_view::npos) {
    auto build = read_identifiers(text.substr(plus + 1), false);
    if (!build) return std::nullopt;
    version.build = std::move(*build);
    text = text.substr(0, plus);
  }
  const std::size_t dash = text.find('-');
  if (dash != std::string_view::npos) {
    auto pre = read_identifiers(text.substr(dash + 1), true);
    if (!pre) return std::nullopt;
    version.pre_release = std::move(*pre);
    text = text.substr(0, dash);
  }
  std::uint64_t* const parts[] = {&version.major, &version.minor, &version.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    const std::size_t dot = i < 2 ? text.find('.') : std::string_view::npos;
    if (i < 2 && dot == std::string_view::npos) return std::nullopt;
    auto number = read_number(text.substr(0, dot));
    if (!number) return std::nullopt;
    *parts[i] = *number;
    text = i < 2 ? text.substr(dot + 1) : std::string_view();
  }
  return version;
}

std::strong_ordering compare_semver(const SemVer& a, const SemVer& b) {
  if (auto order = a.major <=> b.major; order != 0) return order;
  if (auto order = a.minor <=> b.minor; order != 0) return order;
  if (auto order = a.patch <=> b.patch; order != 0) return order;
  // A pre-release orders before the release itself.
  if (a.pre_release.empty() != b.pre_release.empty())
    return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  if (auto order = compare_lists(a.pre_release, b.pre_release); order != 0) return order;
  // Build metadata last: none orders first.
  if (a.build.empty() != b.build.empty())
    return a.build.empty() ? std::strong_ordering::less : std::strong_ordering::greater;
  return compare_lists(a.build, b.build);
}

}  // namespace olvane_launcher
