#pragma once
// The value of one hex digit of either case, for readers of escapes and
// percent-encoded text.

namespace launcher_core {

// 0-15, or -1 for a byte that is not a hex digit.
constexpr int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace launcher_core
