#include "core/unicode/unicode.h"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/ubrk.h>
#include <unicode/uidna.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utext.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace launcher_core::unicode {

namespace {

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

const icu::Normalizer2& nfc_normalizer() {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status) || normalizer == nullptr) std::abort();  // ICU data missing: a broken install
  return *normalizer;
}

// Ill-formed bytes come out as U+FFFD without an error, so a caller that cares must validate
// first. The length is passed as int32_t, so the text must stay under 2 GiB.
icu::UnicodeString to_utf16(std::string_view text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

// Lets unique_ptr release the C handle with ubrk_close when its thread ends.
struct BreakIteratorCloser {
  void operator()(UBreakIterator* iterator) const { ubrk_close(iterator); }
};

// One character break iterator per thread: they are costly to make and not
// safe to share.
UBreakIterator* character_breaks(std::string_view text, UText* utext) {
  thread_local std::unique_ptr<UBreakIterator, BreakIteratorCloser> iterator;
  UErrorCode status = U_ZERO_ERROR;
  if (!iterator) {
    iterator.reset(ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status));
    if (U_FAILURE(status) || !iterator) std::abort();
  }
  // The UText reads the caller's bytes in place, so they must outlive the boundary query, and the
  // caller must close the UText. Over UTF-8 the boundaries come back as byte offsets and need no
  // conversion.
  utext_openUTF8(utext, text.data(), static_cast<int64_t>(text.size()), &status);
  if (U_FAILURE(status)) std::abort();
  // The iterator keeps a shallow clone, so the caller may close its own UText after the query. The
  // clone still refers to the old bytes: set new text before using the iterator again.
  ubrk_setUText(iterator.get(), utext, &status);
  if (U_FAILURE(status)) std::abort();
  return iterator.get();
}

const UIDNA* whatwg_idna() {
  static const UIDNA* const idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* made = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                                      UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                  &status);
    if (U_FAILURE(status) || made == nullptr) std::abort();
    return made;
  }();
  return idna;
}

}  // namespace

std::optional<Decoded> decode_utf8(std::string_view text, std::size_t offset) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  const unsigned char lead = bytes[offset];
  if (lead < 0x80) return Decoded{lead, 1};
  std::size_t length;
  char32_t scalar;
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
  // 0xC0 and 0xC1 could only begin overlong two-byte forms, so they end in the failure branch
  // along with stray continuation bytes.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    scalar = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    scalar = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    scalar = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return std::nullopt;
  }
  // offset is below size, so the subtraction cannot wrap; a sequence cut off by the end of the
  // text fails here before a byte past it is read.
  if (size - offset < length) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char byte = bytes[offset + i];
    if (i == 1 ? (byte < low || byte > high) : !is_continuation(byte)) return std::nullopt;
    // Each continuation byte adds six bits: E2 82 AC starts at 0x2, becomes 0x82, then 0x20AC, the
    // euro sign.
    scalar = (scalar << 6) | (byte & 0x3F);
  }
  return Decoded{scalar, length};
}

// Does not check its input: a surrogate would come out as three ill-formed bytes. U+00E9 takes the
// two-byte branch, 0xC0 | 3 and 0x80 | 0x29, giving C3 A9.
void append_utf8(std::string& out, char32_t scalar) {
  if (scalar < 0x80) {
    out.push_back(static_cast<char>(scalar));
  } else if (scalar < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (scalar >> 6)));
    out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
  } else if (scalar < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (scalar >> 12)));
    out.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (scalar >> 18)));
    out.push_back(static_cast<char>(0x80 | ((scalar >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
  }
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const auto decoded = decode_utf8(text, i);
    if (!decoded) return false;
    i += decoded->length;
  }
  return true;
}

namespace {

// The length of the maximal subpart at `offset` of a sequence that does not
// decode there: the lead byte and the bytes after it that could still have
// continued it, at least one byte and fewer than a whole sequence.
std::size_t maximal_subpart(std::string_view text, std::size_t offset) {
  const auto lead = static_cast<unsigned char>(text[offset]);
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 1;
  }
  std::size_t taken = 1;
  while (taken < length && offset + taken < text.size()) {
    const auto next = static_cast<unsigned char>(text[offset + taken]);
    if (next < low || next > high) break;
    low = 0x80;
    high = 0xBF;
    ++taken;
  }
  return taken;
}

}  // namespace

std::string utf8_decode_lossy(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  static constexpr std::string_view replacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size() + 8);
  for (std::size_t i = 0; i < bytes.size();) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      out.push_back(bytes[i++]);
    } else if (const auto decoded = decode_utf8(bytes, i)) {
      out.append(bytes.substr(i, decoded->length));
      i += decoded->length;
    } else {
      out.append(replacement);
      i += maximal_subpart(bytes, i);
    }
  }
  return out;
}

std::size_t count_scalars(std::string_view text) {
  std::size_t count = 0;
  for (const char c : text) count += is_continuation(static_cast<unsigned char>(c)) ? 0 : 1;
  return count;
}

std::size_t utf16_length(std::string_view text) {
  std::size_t count = 0;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (is_continuation(byte)) continue;
    count += byte >= 0xF0 ? 2 : 1;
  }
  return count;
}

bool is_nfc(std::string_view text) {
  // ASCII text is always in normal form C (no ASCII character decomposes, and
  // nothing follows to compose with): the common case needs no ICU round trip.
  bool ascii = true;
  for (const char c : text) ascii &= static_cast<unsigned char>(c) < 0x80;
  if (ascii) return true;
  // Must come before the conversion, which would replace bad bytes with U+FFFD and could then
  // report the text as normal.
  if (!is_valid_utf8(text)) return false;
  UErrorCode status = U_ZERO_ERROR;
  const bool normal = nfc_normalizer().isNormalized(to_utf16(text), status);
  if (U_FAILURE(status)) std::abort();
  return normal;
}

// text must not view out's own buffer: the append may move it, and the slow path reads text again.
void append_lower(std::string& out, std::string_view text) {
  // ASCII text (nearly every path and name) is lowered in place eight bytes
  // at a time; any other goes through the full mapping below.
  constexpr std::uint64_t ones = 0x0101010101010101, highs = 0x8080808080808080;
  const std::size_t start = out.size();
  out.append(text);
  char* const bytes = out.data() + start;
  const std::size_t count = text.size();
  std::uint64_t seen = 0;  // every byte or-ed together: its high bit tells of non-ASCII
  std::size_t k = 0;
  // A non-ASCII byte can spoil its neighbours in the word, but it also marks seen, and everything
  // appended here is then dropped and redone from text.
  for (; k + 8 <= count; k += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes + k, sizeof word);
    seen |= word;
    // A byte is a capital when it is at least 'A' and not above 'Z'; the
    // sums carry into no other byte while every byte is ASCII.
    const std::uint64_t capital = (word + ones * (0x80 - 'A')) & ~(word + ones * (0x80 - 'Z' - 1)) & highs;
    // 'A' is 0x41: adding 0x3F gives 0x80 and adding 0x25 gives 0x66, so its high bit survives and
    // makes 0x61. For '[' (0x5B) the second sum is 0x80 too, which cancels the bit.
    word |= capital >> 2;  // 0x80 >> 2 is the 0x20 between the cases
    std::memcpy(bytes + k, &word, sizeof word);
  }
  for (; k < count; ++k) {
    const auto byte = static_cast<unsigned char>(bytes[k]);
    seen |= byte;
    // Bytes below 'A' wrap to huge unsigned values, so one comparison tests both ends of the
    // range.
    bytes[k] = static_cast<char>(byte + (static_cast<unsigned>(byte - 'A') < 26u ? 32 : 0));
  }
  if ((seen & highs) == 0) return;
  out.resize(start);
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      out.push_back(byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte + 32) : static_cast<char>(byte));
      ++i;
      continue;
    }
    const auto decoded = decode_utf8(text, i);
    if (!decoded) {
      out.push_back(text[i]);
      ++i;
      continue;
    }
    // One character at a time, so that no context rule applies.
    UChar source[2];
    int32_t source_length = 0;
    U16_APPEND_UNSAFE(source, source_length, decoded->scalar);
    UChar lower[8];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t lower_length = u_strToLower(lower, 8, source, source_length, "", &status);
    if (U_FAILURE(status)) std::abort();  // a full mapping is at most three characters
    // One character may map to several: U+0130 gives two units here, and so two appended
    // characters.
    for (int32_t k = 0; k < lower_length;) {
      UChar32 scalar;
      U16_NEXT_UNSAFE(lower, k, scalar);
      append_utf8(out, static_cast<char32_t>(scalar));
    }
    i += decoded->length;
  }
}

std::string to_upper(char32_t scalar) {
  std::string out;
  // Must run first, since U16_APPEND_UNSAFE does no checking; such values give an empty string.
  if (scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF)) return out;
  UChar source[2];
  int32_t source_length = 0;
  U16_APPEND_UNSAFE(source, source_length, scalar);
  UChar upper[8];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t upper_length = u_strToUpper(upper, 8, source, source_length, "", &status);
  if (U_FAILURE(status)) std::abort();  // a full mapping is at most three characters
  for (int32_t k = 0; k < upper_length;) {
    UChar32 mapped;
    U16_NEXT_UNSAFE(upper, k, mapped);
    append_utf8(out, static_cast<char32_t>(mapped));
  }
  return out;
}


std::string to_lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_lower(out, text);
  return out;
}

// u_isWhitespace would differ: it leaves out no-break spaces such as U+00A0.
bool is_white_space(char32_t scalar) { return u_isUWhiteSpace(static_cast<UChar32>(scalar)); }

bool is_printable(char32_t scalar) {
  switch (u_charType(static_cast<UChar32>(scalar))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_NON_SPACING_MARK:
    case U_ENCLOSING_MARK:
      return false;
    // Plain spaces and spacing combining marks (Mc) land here, so they count as printable.
    default:
      return true;
  }
}

std::size_t next_grapheme_boundary(std::string_view text, std::size_t offset) {
  if (offset >= text.size()) return text.size();
  UText utext = UTEXT_INITIALIZER;
  UBreakIterator* iterator = character_breaks(text, &utext);
  // The result lies strictly after offset and never splits a cluster: for 'e' followed by U+0301
  // (65 CC 81), offset 0 gives 3, not 1.
  const int32_t next = ubrk_following(iterator, static_cast<int32_t>(offset));
  utext_close(&utext);
  return next == UBRK_DONE ? text.size() : static_cast<std::size_t>(next);
}

std::size_t previous_grapheme_boundary(std::string_view text, std::size_t offset) {
  if (offset == 0 || text.empty()) return 0;
  // An offset past the end is treated as the end, which gives the start of the last cluster.
  if (offset > text.size()) offset = text.size();
  UText utext = UTEXT_INITIALIZER;
  UBreakIterator* iterator = character_breaks(text, &utext);
  const int32_t previous = ubrk_preceding(iterator, static_cast<int32_t>(offset));
  utext_close(&utext);
  return previous == UBRK_DONE ? 0 : static_cast<std::size_t>(previous);
}

std::optional<std::string> idna_to_ascii(std::string_view domain) {
  // Errors the URL standard does not check: hyphen placement (CheckHyphens
  // false) and DNS lengths, empty labels included (VerifyDnsLength false).
  constexpr uint32_t ignored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                               UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                               UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  // A first guess; when it is too small, ICU reports the needed length and the second attempt uses
  // that.
  std::string out(domain.size() * 4 + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Both start fresh on each attempt, because ICU functions do nothing when status already holds
    // a failure.
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length =
        uidna_nameToASCII_UTF8(whatwg_idna(), domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                               static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      // The reported length leaves out the terminating NUL, hence one more.
      out.assign(static_cast<std::size_t>(length) + 1, '\0');
      continue;
    }
    // Processing errors are reported in info.errors while status still says success, so both must
    // be tested.
    if (U_FAILURE(status) || (info.errors & ~ignored) != 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(length));
    return out;
  }
  return std::nullopt;
}

}  // namespace launcher_core::unicode
