#pragma once
// Byte counts that stay at their bounds instead of wrapping: a release may
// list sizes whose sum does not fit, and a count taken back never goes below
// zero.
#include <cstdint>
#include <limits>

namespace launcher_core {

// a + b, or 2^64-1 when that does not fit.
constexpr std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// a moved by a signed delta, clamped to 0 .. 2^64-1.
constexpr std::uint64_t saturating_add_signed(std::uint64_t a, std::int64_t delta) {
  if (delta >= 0) return saturating_add(a, static_cast<std::uint64_t>(delta));
  // The size of a negative delta, without negating the lowest value.
  const std::uint64_t down = static_cast<std::uint64_t>(-(delta + 1)) + 1;
  return a > down ? a - down : 0;
}

}  // namespace launcher_core
