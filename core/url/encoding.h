#pragma once
// What the URL code's own files share: the percent-encode sets of the URL
// standard, percent-encoding into them, and ASCII letter tests (every input goes
// through unicode::utf8_decode_lossy first). Not for callers outside core/url.
#include <cstdint>
#include <string>
#include <string_view>

namespace launcher_core::detail {

// The percent-encode sets of the standard. Fragment and Query each add to
// C0Control, SpecialQuery and Path each add to Query, and Userinfo, Component
// and Form each add to the set before them.
enum class EncodeSet : std::uint8_t { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo, Component, Form };

bool in_set(unsigned char c, EncodeSet set);
// Appends `c`, percent-encoded when the set holds it.
void append_encoded(std::string& out, unsigned char c, EncodeSet set);
std::string encode(std::string_view text, EncodeSet set);

inline bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
inline char to_lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
bool equals_ignoring_case(std::string_view a, std::string_view b);

}  // namespace launcher_core::detail
