#pragma once
// Semantic versions (SemVer 2.0.0) and their order, as the launcher's own
// update compares them.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace olvane_launcher {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  // Dot-separated identifiers after "-" and after "+"; empty when absent.
  std::vector<std::string> pre_release;
  std::vector<std::string> build;
  bool operator==(const SemVer&) const = default;
};

// Reads "MAJOR.MINOR.PATCH[-PRE][+BUILD]": numbers without leading zeros (and
// within 64 bits), identifiers of ASCII letters, digits and "-", none empty,
// numeric pre-release identifiers without leading zeros. Nothing else is
// accepted: no "v" prefix, no white space, no missing parts.
std::optional<SemVer> parse_semver(std::string_view text);

// The SemVer 2.0.0 precedence (major, minor and patch numerically, then the
// pre-release, a version without one ordering after the same version with
// one), and, only when that is equal, the build metadata: none orders before
// some; identifiers compare one by one, numeric ones by value and before
// alphanumeric ones, then as text, and a shorter list first.
std::strong_ordering compare_semver(const SemVer& a, const SemVer& b);

}  // namespace olvane_launcher
