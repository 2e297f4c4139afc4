#pragma once
// ASCII character classes, for the readers of ids, tokens and versions whose
// alphabets are ASCII whatever the locale.

namespace launcher_core {

// A-Z, a-z or 0-9.
constexpr bool is_ascii_alnum(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

}  // namespace launcher_core
