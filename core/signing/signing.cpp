/*
 * Opens signed documents and reads the Ed25519 public keys they are checked against.
 * open_signed_document parses the envelope, by a quick reading or else the full JSON reader,
 * applies size limits, and returns the payload once one signature verifies under a given key with
 * the same id. parse_release_key makes such a key from PEM text and derives its id from the key
 * bytes. libsodium does the base64 and signature work and has to be started first through
 * ensure_sodium, while OpenSSL is used for PEM and DER.
 */
#include "core/signing/signing.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sodium.h>

#include "core/common/hex_digit.h"
#include "core/hash/hash.h"
#include "core/json/record.h"
#include "core/unicode/unicode.h"

namespace launcher_core {

namespace {

// The fixed 12 bytes before the 32 key bytes in the 44-byte encoding. ed25519_spki writes them and
// parse_release_key requires them, so both depend on this length.
constexpr std::uint8_t spki_prefix[12] = {0x30, 0x2a, 0x30, 0x05, 0x06, 0x03, 0x2b, 0x65, 0x70, 0x03, 0x21, 0x00};

// Trims by Unicode white space, not just ASCII, and returns a view into the caller's text. Bytes
// that do not decode end the trimming and stay in.
std::string_view trim_white_space(std::string_view text) {
  auto scalar_at = [&](std::size_t offset) -> std::optional<unicode::Decoded> {
    return unicode::decode_utf8(text, offset);
  };
  std::size_t begin = 0;
  while (begin < text.size()) {
    auto decoded = scalar_at(begin);
    if (!decoded || !unicode::is_white_space(decoded->scalar)) break;
    begin += decoded->length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // UTF-8 cannot be decoded backwards, so this steps back over continuation bytes (10xxxxxx) to
    // the lead byte. The decoded length must then reach exactly to the end, or the tail is not one
    // whole character.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    auto decoded = scalar_at(start);
    if (!decoded || start + decoded->length != end || !unicode::is_white_space(decoded->scalar)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string encode_base64_variant(std::span<const std::uint8_t> bytes, int variant) {
  // The length libsodium reports includes the terminating NUL that it writes. The string is
  // therefore sized with it and cut back to the text afterwards.
  std::string text(sodium_base64_encoded_len(bytes.size(), variant), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), variant);
  text.resize(std::strlen(text.c_str()));
  return text;
}

std::string key_error(std::string_view what) { return "not an Ed25519 public key: " + std::string(what); }

bool is_json_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The envelope as the release host writes it, an object whose first member
// is the payload: the payload string, most of the body, is decoded in one
// pass of runs between escapes, and only the members after it go through
// the JSON reader. Anything this does not follow (another shape, a byte
// above 0x7F, an escape of a character above 0x7F, a fault of any kind)
// gives none, and the whole body goes through the JSON reader instead, so
// that an envelope read here is always the one that reader would give.
std::optional<Envelope> read_payload_first_envelope(std::string_view body) {
  std::size_t at = 0;
  auto skip_blanks = [&] {
    while (at < body.size() && is_json_blank(body[at])) ++at;
  };
  // Moves on only when the literal matches. A literal longer than what is left compares unequal,
  // so no separate length test is needed.
  auto take = [&](std::string_view literal) {
    if (body.substr(at, literal.size()) != literal) return false;
    at += literal.size();
    return true;
  };
  skip_blanks();
  if (!take("{")) return std::nullopt;
  skip_blanks();
  if (!take("\"payload\"")) return std::nullopt;
  skip_blanks();
  if (!take(":")) return std::nullopt;
  skip_blanks();
  if (!take("\"")) return std::nullopt;

  Envelope envelope;
  std::string& payload = envelope.payload;
  // Decoding never lengthens the text, as each escape is longer than the byte it yields. This one
  // reservation is therefore enough.
  payload.reserve(body.size() - at);
  for (;;) {
    std::size_t run = at;
    while (run < body.size()) {
      const auto byte = static_cast<unsigned char>(body[run]);
      // A run ends at the closing quote, an escape, a control character, which JSON forbids inside
      // a string, or a byte above ASCII. The last two then fail the backslash test below and give
      // none.
      if (byte == '"' || byte == '\\' || byte < 0x20 || byte >= 0x80) break;
      ++run;
    }
    payload.append(body.data() + at, run - at);
    at = run;
    if (at >= body.size()) return std::nullopt;
    const char c = body[at];
    if (c == '"') {
      ++at;
      break;
    }
    // A backslash as the last byte has no escape letter after it, so this test protects the read
    // of the next byte.
    if (c != '\\' || at + 1 >= body.size()) return std::nullopt;
    const char escaped = body[at + 1];
    at += 2;
    switch (escaped) {
      case '"': payload += '"'; break;
      case '\\': payload += '\\'; break;
      case '/': payload += '/'; break;
      case 'b': payload += '\b'; break;
      case 'f': payload += '\f'; break;
      case 'n': payload += '\n'; break;
      case 'r': payload += '\r'; break;
      case 't': payload += '\t'; break;
      case 'u': {
        if (at + 4 > body.size()) return std::nullopt;
        int value = 0;
        for (int i = 0; i < 4; ++i) {
          const int digit = hex_digit_value(body[at + static_cast<std::size_t>(i)]);
          if (digit < 0) return std::nullopt;
          value = value * 16 + digit;
        }
        if (value >= 0x80) return std::nullopt;
        payload += static_cast<char>(value);
        at += 4;
        break;
      }
      default:
        return std::nullopt;
    }
  }

  // The members after the payload, read as an object of their own: the
  // same reader, with a second payload or signatures member sent back to
  // the whole reading.
  skip_blanks();
  // An envelope that closes right after its payload also gives none here, and the full reader
  // judges it.
  if (!take(",")) return std::nullopt;
  // The comma has been taken, so putting a brace in front turns the remaining members into a
  // complete object: {"payload":"x","signatures":[]} leaves {"signatures":[]}.
  std::string rest = "{";
  rest.append(body.substr(at));
  json::Reader reader = json::Reader::from_text(rest);
  if (!reader.begin_object()) return std::nullopt;
  bool signatures = false;
  for (;;) {
    auto key = reader.next_key();
    if (!key) return std::nullopt;
    if (!*key) break;
    // Compared after the reader has decoded the key, so a name spelled with escapes counts as a
    // duplicate as well.
    if (**key == "payload") return std::nullopt;
    if (**key == "signatures") {
      if (signatures) return std::nullopt;
      auto list = json::read<std::vector<EnvelopeSignature>>(reader);
      if (!list) return std::nullopt;
      envelope.signatures = std::move(*list);
      signatures = true;
    } else if (!reader.skip_value()) {
      return std::nullopt;
    }
  }
  // The signatures member is required, and finish must succeed on what follows the object before
  // this reading is accepted.
  if (!signatures || !reader.finish()) return std::nullopt;
  return envelope;
}

}  // namespace

bool sodium_ready() {
  // A static local is initialised once, even when several threads arrive together, and the result
  // is kept. sodium_init returns 1 if the library was already started, which counts as ready; a
  // negative value is failure.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

void ensure_sodium() {
  if (!sodium_ready()) std::abort();  // libsodium cannot start: nothing here can be checked
}

// --- records --------------------------------------------------------------------

json::ReadResult<void> read_value(json::Reader& reader, EnvelopeSignature& out) {
  static constexpr json::Field<EnvelopeSignature> fields[] = {
      json::field<&EnvelopeSignature::key_id>("keyId"),
      json::field<&EnvelopeSignature::signature>("signature"),
  };
  return json::read_record(reader, "EnvelopeSignature", fields, out);
}

json::ReadResult<void> read_value(json::Reader& reader, Envelope& out) {
  static constexpr json::Field<Envelope> fields[] = {
      json::field<&Envelope::payload>("payload"),
      json::field<&Envelope::signatures>("signatures"),
  };
  return json::read_record(reader, "Envelope", fields, out);
}

// --- keys and signatures ------------------------------------------------------------

std::array<std::uint8_t, 44> ed25519_spki(const Ed25519PublicKey& key) {
  std::array<std::uint8_t, 44> der{};
  std::copy(std::begin(spki_prefix), std::end(spki_prefix), der.begin());
  std::copy(key.begin(), key.end(), der.begin() + 12);
  return der;
}

std::string release_key_id(const Ed25519PublicKey& key) {
  auto der = ed25519_spki(key);
  // The id is the first 16 hex digits, or 8 bytes, of the SHA-256 over the whole 44-byte encoding,
  // not over the bare 32 key bytes.
  return sha256_hex(std::span<const std::uint8_t>(der)).substr(0, 16);
}

std::optional<std::vector<std::uint8_t>> decode_base64_strict(std::string_view text, std::size_t max_bytes) {
  ensure_sodium();
  // The extra byte lets a result that is one too long decode and be refused by the length test
  // below; anything longer does not fit and fails in the decoder. It also keeps the buffer
  // non-empty when max_bytes is 0.
  std::vector<std::uint8_t> bytes(max_bytes + 1);
  std::size_t length = 0;
  // No characters to ignore and no end pointer: padding, canonical bits and
  // nothing after the last character are all required.
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  if (length > max_bytes) return std::nullopt;
  bytes.resize(length);
  return bytes;
}

std::string encode_base64(std::span<const std::uint8_t> bytes) {
  ensure_sodium();
  return encode_base64_variant(bytes, sodium_base64_VARIANT_ORIGINAL);
}

std::string encode_base64url(std::span<const std::uint8_t> bytes) {
  return encode_base64_variant(bytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
}

bool verify_ed25519_strict(const Ed25519PublicKey& key, std::string_view message,
                           std::span<const std::uint8_t, 64> signature) {
  ensure_sodium();
  // libsodium refuses a non-canonical S, a small-order R and a small-order
  // or non-canonical public key.
  return crypto_sign_verify_detached(signature.data(), reinterpret_cast<const unsigned char*>(message.data()),
                                     message.size(), key.data()) == 0;
}

// Returns the decoded payload, or an Untrusted error: not_a_signed_document for a body of the
// wrong shape or beyond a limit, no_trusted_signature when the envelope is well formed but no
// entry verifies.
StoreResult<std::string> open_signed_document(std::string_view body, std::span<const TrustedKey> keys) {
  auto refused = [] { return unexpected(StoreError(not_a_signed_document, StoreErrorKind::Untrusted)); };
  std::optional<Envelope> envelope = read_payload_first_envelope(body);
  if (!envelope) {
    // The quick reading gives no reason when it stops, so the body is judged again from its start
    // before it is refused.
    auto read = json::read_document<Envelope>(body);
    if (!read) return refused();
    envelope = std::move(*read);
  }
  // The limits are tested after both readings have met, so they hold whichever one produced the
  // envelope, and before any base64 or signature work is done.
  if (envelope->payload.size() > max_payload_bytes) return refused();
  if (envelope->signatures.empty() || envelope->signatures.size() > max_signatures) return refused();
  for (const EnvelopeSignature& entry : envelope->signatures) {
    if (entry.key_id.size() > max_key_id_bytes) return refused();
  }
  for (const EnvelopeSignature& entry : envelope->signatures) {
    if (entry.signature.size() > max_signature_bytes) return refused();
  }

  // One good signature is enough. An entry with an unknown key id, bad base64 or a length other
  // than 64 bytes is passed over instead of refusing the document, so a body can carry signatures
  // for keys this caller does not hold.
  for (const EnvelopeSignature& entry : envelope->signatures) {
    auto key = std::find_if(keys.begin(), keys.end(), [&](const TrustedKey& k) { return k.id == entry.key_id; });
    if (key == keys.end()) continue;
    auto bytes = decode_base64_strict(entry.signature, 64);
    if (!bytes || bytes->size() != 64) continue;
    // The signature covers the payload after JSON decoding, not the text of the body, so different
    // escapes for the same characters do not affect it.
    if (verify_ed25519_strict(key->key, envelope->payload, std::span<const std::uint8_t, 64>(bytes->data(), 64)))
      return std::move(envelope->payload);
  }
  return unexpected(StoreError(no_trusted_signature, StoreErrorKind::Untrusted));
}

// Accepts one unadorned PEM block holding an Ed25519 public key, with white space allowed around
// it. The checks go from the text to the label, the encoding and last the curve point, and the
// first failure picks the sentence.
Expected<TrustedKey, std::string> parse_release_key(std::string_view text) {
  std::string_view block = trim_white_space(text);
  constexpr std::string_view begin_marker = "-----BEGIN ";
  std::size_t begins = 0;
  // Counts the BEGIN markers, since the PEM reader stops after one block and would not report a
  // second.
  for (std::size_t at = block.find(begin_marker); at != std::string_view::npos;
       at = block.find(begin_marker, at + 1))
    ++begins;
  if (!block.starts_with(begin_marker) || !block.ends_with("-----") || begins != 1)
    return unexpected(key_error("the text is not one PEM block"));

  // The BIO reads straight from the caller's text without copying it, so that text has to stay
  // alive until the function returns.
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(block.data(), static_cast<int>(block.size())),
                                                &BIO_free);
  if (!bio) return unexpected(key_error("the text could not be read"));
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long length = 0;
  if (PEM_read_bio(bio.get(), &name, &header, &data, &length) != 1)
    return unexpected(key_error("the text is not one PEM block"));
  // Nothing may follow the block's END line.
  char rest[64];
  // At the end of the buffer BIO_read returns zero or a negative number, so the bytes are examined
  // only for a positive size.
  int rest_size = BIO_read(bio.get(), rest, sizeof rest);
  bool trailing = rest_size > 0 && std::any_of(rest, rest + rest_size, [](char c) {
                    return !std::isspace(static_cast<unsigned char>(c));
                  });
  // The three buffers belong to OpenSSL. Their contents are copied and the buffers freed here,
  // ahead of the checks below, so that no early return has to release them.
  std::string label(name);
  bool has_headers = header != nullptr && header[0] != '\0';
  std::vector<std::uint8_t> der(data, data + length);
  OPENSSL_free(name);
  OPENSSL_free(header);
  OPENSSL_free(data);

  if (trailing) return unexpected(key_error("the text is not one PEM block"));
  if (label != "PUBLIC KEY") return unexpected(key_error("the PEM label is " + label + ", not PUBLIC KEY"));
  if (has_headers) return unexpected(key_error("the PEM block has headers"));
  // The key is refused whatever happens inside this branch. Decoding it with OpenSSL serves only
  // to choose the message: a readable key of another algorithm is named as such, and the rest get
  // the general sentence.
  if (der.size() != 44 || !std::equal(std::begin(spki_prefix), std::end(spki_prefix), der.begin())) {
    const unsigned char* cursor = der.data();
    EVP_PKEY* other = d2i_PUBKEY(nullptr, &cursor, static_cast<long>(der.size()));
    if (other) {
      bool ed25519 = EVP_PKEY_id(other) == EVP_PKEY_ED25519;
      EVP_PKEY_free(other);
      if (!ed25519) return unexpected(key_error("the key's algorithm is not Ed25519"));
    }
    return unexpected(key_error("the key is not an Ed25519 SubjectPublicKeyInfo of 32 bytes"));
  }

  TrustedKey key;
  // The size was found to be 44, so exactly 32 bytes follow the prefix and fill the key.
  std::copy(der.begin() + 12, der.end(), key.key.begin());
  ensure_sodium();
  // Stricter than decompression alone: small-order points are refused too,
  // and no signature could ever verify under one.
  if (crypto_core_ed25519_is_valid_point(key.key.data()) != 1)
    return unexpected(key_error("the key is not a valid Ed25519 point"));
  key.id = release_key_id(key.key);
  return key;
}

}  // namespace launcher_core
