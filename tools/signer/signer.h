#pragma once
// Release signing for tests and the local release host: Ed25519 key pairs,
// their PEM files, and signed envelopes. The launcher itself never signs.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/expected.h"
#include "core/signing/signing.h"

namespace olvane_signer {

struct SigningKey {
  std::array<std::uint8_t, 32> seed;            // the private half
  launcher_core::Ed25519PublicKey public_key;  // the public half
};

// A new key pair from the system's random numbers.
SigningKey generate_signing_key();
// The key pair of a 32-byte seed.
SigningKey signing_key_from_seed(std::span<const std::uint8_t, 32> seed);

// The key's 16-hex-digit id and its TrustedKey.
std::string key_id(const SigningKey& key);
launcher_core::TrustedKey trusted_key(const SigningKey& key);

// PEM "PUBLIC KEY" of the 44-byte SubjectPublicKeyInfo: 113 characters, the
// base64 on one line, a final line feed.
std::string public_key_pem(const launcher_core::Ed25519PublicKey& key);
// PEM "PRIVATE KEY" of the 48-byte PKCS #8 form (as `openssl genpkey
// -algorithm ed25519` writes it), and its reader.
std::string private_key_pem(const SigningKey& key);
launcher_core::Expected<SigningKey, std::string> parse_private_key_pem(std::string_view text);

// The 64-byte Ed25519 signature of the payload, and its standard base64.
std::array<std::uint8_t, 64> sign(const SigningKey& key, std::string_view payload);
std::string sign_base64(const SigningKey& key, std::string_view payload);

// An envelope as the release host serves it: compact JSON, object form.
struct SignatureEntry {
  std::string key_id;
  std::string signature;
};
std::string envelope_text(std::string_view payload, std::span<const SignatureEntry> signatures);
// The payload signed by each key in order.
std::string sign_document(std::string_view payload, std::span<const SigningKey> keys);
std::string sign_document(std::string_view payload, const SigningKey& key);

}  // namespace olvane_signer
