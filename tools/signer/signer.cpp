/*
 * Turns 32-byte seeds into Ed25519 key pairs, moves them in and out of PEM text, and wraps a
 * payload with its signatures in a JSON envelope. The seed is the root of it all: the public key
 * and libsodium's longer secret key are derived from it whenever needed, and that secret key is
 * wiped after use. Signing runs from sign through sign_base64 and sign_document to envelope_text,
 * with no state kept between calls.
 */
#include "tools/signer/signer.h"

#include <algorithm>
#include <memory>

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <sodium.h>

#include "core/json/writer.h"

namespace olvane_signer {

namespace {

// The fixed bytes ahead of the seed in the private key form: 16 here plus 32 of seed make 48.
// private_key_pem writes them and parse_private_key_pem demands the same ones, so both change
// together.
constexpr std::uint8_t pkcs8_prefix[16] = {0x30, 0x2e, 0x02, 0x01, 0x00, 0x30, 0x05, 0x06,
                                           0x03, 0x2b, 0x65, 0x70, 0x04, 0x22, 0x04, 0x20};

std::string pem(std::string_view label, std::span<const std::uint8_t> der) {
  std::string body = launcher_core::encode_base64(der);
  std::string text = "-----BEGIN " + std::string(label) + "-----\n";
  // A 48-byte key encodes to exactly 64 characters, so the loop runs once and adds no blank line;
  // a 44-byte one gives a single line of 60.
  for (std::size_t at = 0; at < body.size(); at += 64) text += body.substr(at, 64) + "\n";
  return text + "-----END " + std::string(label) + "-----\n";
}

}  // namespace

SigningKey signing_key_from_seed(std::span<const std::uint8_t, 32> seed) {
  launcher_core::ensure_sodium();
  SigningKey key{};
  std::copy(seed.begin(), seed.end(), key.seed.begin());
  unsigned char secret[crypto_sign_SECRETKEYBYTES];
  // Only the public key is kept from this call, since the secret key can be rebuilt from the seed.
  crypto_sign_seed_keypair(key.public_key.data(), secret, key.seed.data());
  sodium_memzero(secret, sizeof secret);
  return key;
}

SigningKey generate_signing_key() {
  launcher_core::ensure_sodium();
  std::array<std::uint8_t, 32> seed;
  randombytes_buf(seed.data(), seed.size());
  return signing_key_from_seed(seed);
}

std::string key_id(const SigningKey& key) { return launcher_core::release_key_id(key.public_key); }

launcher_core::TrustedKey trusted_key(const SigningKey& key) { return {key_id(key), key.public_key}; }

std::string public_key_pem(const launcher_core::Ed25519PublicKey& key) {
  auto der = launcher_core::ed25519_spki(key);
  return pem("PUBLIC KEY", der);
}

std::string private_key_pem(const SigningKey& key) {
  std::array<std::uint8_t, 48> der{};
  std::copy(std::begin(pkcs8_prefix), std::end(pkcs8_prefix), der.begin());
  std::copy(key.seed.begin(), key.seed.end(), der.begin() + 16);
  std::string text = pem("PRIVATE KEY", der);
  sodium_memzero(der.data(), der.size());
  return text;
}

launcher_core::Expected<SigningKey, std::string> parse_private_key_pem(std::string_view text) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())),
                                                &BIO_free);
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long length = 0;
  if (!bio || PEM_read_bio(bio.get(), &name, &header, &data, &length) != 1)
    return launcher_core::unexpected(std::string("not a PEM file"));
  std::string label(name);
  // The length test must come before std::equal, which reads 16 bytes of data, and before the copy
  // up to byte 48.
  bool ok = label == "PRIVATE KEY" && length == 48 && std::equal(std::begin(pkcs8_prefix), std::end(pkcs8_prefix), data);
  std::array<std::uint8_t, 32> seed{};
  if (ok) std::copy(data + 16, data + 48, seed.begin());
  // Runs for rejected input as well, because any decoded block may hold key material. It has to
  // precede the free.
  OPENSSL_cleanse(data, static_cast<std::size_t>(length));
  OPENSSL_free(name);
  OPENSSL_free(header);
  OPENSSL_free(data);
  if (!ok) return launcher_core::unexpected(std::string("not an Ed25519 private key"));
  // The file carries no public key of its own, so it is computed again from the seed.
  SigningKey key = signing_key_from_seed(seed);
  sodium_memzero(seed.data(), seed.size());
  return key;
}

std::array<std::uint8_t, 64> sign(const SigningKey& key, std::string_view payload) {
  launcher_core::ensure_sodium();
  unsigned char secret[crypto_sign_SECRETKEYBYTES];
  unsigned char public_key[crypto_sign_PUBLICKEYBYTES];
  // The pair is derived afresh and key.public_key is not consulted, so the signature follows the
  // seed alone.
  crypto_sign_seed_keypair(public_key, secret, key.seed.data());
  std::array<std::uint8_t, 64> signature{};
  crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(payload.data()),
                       payload.size(), secret);
  sodium_memzero(secret, sizeof secret);
  return signature;
}

std::string sign_base64(const SigningKey& key, std::string_view payload) {
  auto signature = sign(key, payload);
  return launcher_core::encode_base64(signature);
}

// Signatures cover the raw payload, not its escaped JSON form, so a verifier must decode the
// string first. Nothing here checks that they match.
std::string envelope_text(std::string_view payload, std::span<const SignatureEntry> signatures) {
  launcher_core::json::Writer w;
  w.begin_object();
  w.member("payload", payload);
  w.key("signatures");
  w.begin_array();
  for (const SignatureEntry& entry : signatures) {
    w.begin_object();
    w.member("keyId", entry.key_id);
    w.member("signature", entry.signature);
    w.end_object();
  }
  w.end_array();
  w.end_object();
  return w.take();
}

std::string sign_document(std::string_view payload, std::span<const SigningKey> keys) {
  std::vector<SignatureEntry> entries;
  // Entries keep the order of keys, and a key given twice signs twice. No keys gives an empty
  // signatures array.
  for (const SigningKey& key : keys) entries.push_back({key_id(key), sign_base64(key, payload)});
  return envelope_text(payload, entries);
}

std::string sign_document(std::string_view payload, const SigningKey& key) {
  return sign_document(payload, std::span<const SigningKey>(&key, 1));
}

}  // namespace olvane_signer
