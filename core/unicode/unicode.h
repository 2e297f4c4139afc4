#pragma once
// Unicode helpers over UTF-8 text, backed by ICU. Offsets are UTF-8 byte
// offsets throughout; ICU's UTF-16 stays inside this module.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace launcher_core::unicode {

// One decoded scalar value and the number of bytes it took.
struct Decoded {
  char32_t scalar;
  std::size_t length;
};

// The scalar value starting at `offset`, or none when the bytes there are not
// a well-formed UTF-8 sequence (overlong forms, surrogates and values above
// U+10FFFF are not well formed). `offset` must be below text.size().
std::optional<Decoded> decode_utf8(std::string_view text, std::size_t offset);

// Appends the UTF-8 form of a scalar value.
void append_utf8(std::string& out, char32_t scalar);

// True when the whole text is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

// The bytes as well-formed UTF-8, lossily: every maximal subpart of an
// ill-formed sequence (the longest run that starts some well-formed sequence,
// else one byte) becomes one U+FFFD, as the WHATWG Encoding Standard's UTF-8
// decode does. Well-formed text comes back as it is.
std::string utf8_decode_lossy(std::string_view bytes);

// Number of scalar values: every byte that is not a continuation byte counts.
std::size_t count_scalars(std::string_view text);

// Number of UTF-16 code units: bytes below 0x80 and leading bytes of 2- and
// 3-byte sequences count 1, leading bytes of 4-byte sequences count 2.
std::size_t utf16_length(std::string_view text);


// True when the text is well-formed UTF-8 and equal to its own NFC form.
bool is_nfc(std::string_view text);

// Full lower-case mapping of every character on its own (no language rules
// and no context, so a final capital sigma maps to U+03C3 as everywhere
// else); U+0130 becomes "i" followed by U+0307. Ill-formed bytes are kept.
std::string to_lower(std::string_view text);
// The same lower-case form, appended to `out`.
void append_lower(std::string& out, std::string_view text);

// Full upper-case mapping of one character with no language rules and no
// context: "ß" becomes "SS", "ŉ" becomes "ʼN".
std::string to_upper(char32_t scalar);

// The White_Space property.
bool is_white_space(char32_t scalar);

// True for characters that are written as they are when a value is shown
// quoted: false for controls, format characters, surrogates, private-use and
// unassigned code points, line and paragraph separators, and the combining
// marks that do not take space of their own (Mn, Me).
bool is_printable(char32_t scalar);

// Extended grapheme cluster boundaries (ICU's character break rules, which
// also keep Indic conjuncts such as "क्ष" together). Offsets are UTF-8 byte
// offsets. next: the first boundary after `offset` (text.size() when there is
// none); previous: the last boundary before `offset` (0 when there is none).
std::size_t next_grapheme_boundary(std::string_view text, std::size_t offset);
std::size_t previous_grapheme_boundary(std::string_view text, std::size_t offset);

// UTS #46 ToASCII as the URL standard's host parser uses it: non-transitional
// processing, Bidi and ContextJ checks, no STD3 rules, no hyphen checks and
// no DNS length checks. None when the domain fails.
std::optional<std::string> idna_to_ascii(std::string_view domain);

}  // namespace launcher_core::unicode
