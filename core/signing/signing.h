#pragma once
// The signed envelope of every release-host document, and the release keys
// this launcher trusts.
//
// An envelope is {"payload": "<document text>", "signatures": [{"keyId":
// "<16 hex>", "signature": "<base64 of 64 bytes>"}, ...]} (or the same as
// arrays of field values). A document is handed on only when one of its
// signatures verifies, strictly, under a trusted key with that id.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/expected.h"
#include "core/common/store_error.h"
#include "core/json/reader.h"

namespace launcher_core {

struct EnvelopeSignature {
  std::string key_id;     // keyId
  std::string signature;  // standard base64 of the 64-byte Ed25519 signature
};

struct Envelope {
  std::string payload;  // the signed document, exactly as signed
  std::vector<EnvelopeSignature> signatures;
};

// Record readers ("struct EnvelopeSignature", "struct Envelope").
json::ReadResult<void> read_value(json::Reader& reader, EnvelopeSignature& out);
json::ReadResult<void> read_value(json::Reader& reader, Envelope& out);

// Limits of an envelope, checked in this order once it has been read.
inline constexpr std::size_t max_payload_bytes = 67'108'864;
inline constexpr std::size_t max_signatures = 8;
inline constexpr std::size_t max_key_id_bytes = 64;
inline constexpr std::size_t max_signature_bytes = 200;

using Ed25519PublicKey = std::array<std::uint8_t, 32>;

// A release-signing key the launcher trusts.
struct TrustedKey {
  std::string id;        // first 16 hex digits of the SHA-256 of the key's DER SubjectPublicKeyInfo
  Ed25519PublicKey key;  // a valid Ed25519 point
  bool operator==(const TrustedKey&) const = default;
};

inline constexpr char not_a_signed_document[] = "The release host sent something that is not a signed document";
inline constexpr char no_trusted_signature[] = "No key this launcher trusts signed this document";

// The payload of the envelope in `body` when one of its signatures verifies
// under a key of `keys`; else an Untrusted StoreError with one of the two
// sentences above.
StoreResult<std::string> open_signed_document(std::string_view body, std::span<const TrustedKey> keys);

// The TrustedKey of a PEM "PUBLIC KEY" text (Unicode white space around it
// is ignored), or "not an Ed25519 public key: {what failed}".
Expected<TrustedKey, std::string> parse_release_key(std::string_view text);

// --- the pieces, for the signer and for tests ------------------------------------

// The 44-byte DER SubjectPublicKeyInfo of an Ed25519 key (RFC 8410).
std::array<std::uint8_t, 44> ed25519_spki(const Ed25519PublicKey& key);
// The 16-hex-digit id of a key.
std::string release_key_id(const Ed25519PublicKey& key);
// Standard base64 with "=" padding (canonical: unused bits zero, no white
// space, nothing after); none when the text is not that.
std::optional<std::vector<std::uint8_t>> decode_base64_strict(std::string_view text, std::size_t max_bytes);
std::string encode_base64(std::span<const std::uint8_t> bytes);
// Base64 in the URL-safe alphabet ("-" and "_" for "+" and "/"), unpadded.
std::string encode_base64url(std::span<const std::uint8_t> bytes);
// Ed25519 verification that also refuses a non-canonical S, a small-order
// R and a small-order (or otherwise invalid) public key.
bool verify_ed25519_strict(const Ed25519PublicKey& key, std::string_view message,
                           std::span<const std::uint8_t, 64> signature);
// Starts libsodium on the first call and tells whether it started; safe to
// call from any thread, any number of times.
bool sodium_ready();
// Makes libsodium ready, or stops the program when it cannot start.
void ensure_sodium();

}  // namespace launcher_core
