// Opening signed envelopes: shape, limits, and which signatures count.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <sodium.h>

#include "core/json/writer.h"
#include "core/signing/signing.h"
#include "tools/signer/signer.h"

namespace {

using launcher_core::open_signed_document;
using launcher_core::StoreErrorKind;
using launcher_core::TrustedKey;
using olvane_signer::SignatureEntry;
using olvane_signer::SigningKey;

const std::string not_signed = launcher_core::not_a_signed_document;
const std::string untrusted = launcher_core::no_trusted_signature;

class Envelopes : public ::testing::Test {
 protected:
  SigningKey key = olvane_signer::generate_signing_key();
  SigningKey stranger = olvane_signer::generate_signing_key();
  std::vector<TrustedKey> trusted{olvane_signer::trusted_key(key)};
  std::string payload = R"({"schema":1,"kind":"release"})";

  SignatureEntry good() const { return {olvane_signer::key_id(key), olvane_signer::sign_base64(key, payload)}; }

  // The message of the failure, or "opened" with the payload unchanged.
  std::string open(const std::string& body) const {
    auto opened = open_signed_document(body, trusted);
    if (opened) return *opened == payload ? "opened" : "opened another payload";
    EXPECT_EQ(opened.error().kind, StoreErrorKind::Untrusted);
    return opened.error().message;
  }
  std::string open(const std::vector<SignatureEntry>& entries) const {
    return open(olvane_signer::envelope_text(payload, entries));
  }
};

TEST_F(Envelopes, OpensInBothRecordForms) {
  EXPECT_EQ(open(olvane_signer::sign_document(payload, key)), "opened");
  SignatureEntry entry = good();
  std::string array_form = "[" + launcher_core::json::quote_json(payload) + ",[[" +
                           launcher_core::json::quote_json(entry.key_id) + "," +
                           launcher_core::json::quote_json(entry.signature) + "]]]";
  EXPECT_EQ(open(array_form), "opened");
  std::string mixed = " \r\n\t{\"extra\":[{}],\"signatures\":[{\"signature\":" +
                      launcher_core::json::quote_json(entry.signature) + ",\"keyId\":\"" + entry.key_id +
                      "\",\"note\":1}],\"payload\":" + launcher_core::json::quote_json(payload) + "}\n ";
  EXPECT_EQ(open(mixed), "opened");
}

TEST_F(Envelopes, RefusesWhatIsNotOneEnvelope) {
  std::string body = olvane_signer::sign_document(payload, key);
  std::string inner = body.substr(1, body.size() - 2);
  const std::string bodies[] = {
      "",
      "null",
      "[]",
      body + " x",
      body + "{}",
      "{" + inner + ",\"payload\":\"x\"}",  // a repeated member
      "{\"signatures\":[]}",
      "{\"payload\":" + launcher_core::json::quote_json(payload) + "}",
      "{\"payload\":1,\"signatures\":[]}",
      "[" + launcher_core::json::quote_json(payload) + "]",
      "{\"payload\":\"\xff\",\"signatures\":[]}",
      "\xef\xbb\xbf" + body,  // a byte-order mark is not white space
  };
  for (const std::string& b : bodies) EXPECT_EQ(open(b), not_signed) << b;
}

// The release host writes the payload first; such an envelope is read by
// a decoder of its own and must give exactly what the JSON reader gives.
TEST_F(Envelopes, PayloadFirstReadsAsTheJsonReaderReads) {
  auto body = [&](const std::string& quoted_payload, const std::string& after) {
    const std::string entry = "{\"keyId\":\"" + good().key_id + "\",\"signature\":\"" + good().signature + "\"}";
    // Each S in `after` stands for the signatures member.
    std::string text;
    for (const char c : after) text += c == 'S' ? "\"signatures\":[" + entry + "]" : std::string(1, c);
    return "{\"payload\":" + quoted_payload + text;
  };
  payload = "{\"path\":\"a\\\\b \\\"q\\\" / A\",\"t\":\"\t\n\r\b\f\x01\x7f\"}";
  const std::string quoted = launcher_core::json::quote_json(payload);
  // Escapes the writer does not use: \/ and \u for ASCII.
  std::string escaped = quoted;
  escaped.replace(escaped.find(" / "), 3, " \\/ ");
  escaped.replace(escaped.find(" A"), 2, " \\u0041");
  escaped.replace(escaped.find("\\\"q"), 3, "\\u0022q");
  const struct {
    std::string body;
    std::string outcome;
  } cases[] = {
      {body(quoted, ",S}"), "opened"},
      {" \n" + body(escaped, " , \"note\":[1,{}], S }\t"), "opened"},
      {body(quoted, ",S,\"payload\":" + quoted + "}"), not_signed},
      {body(quoted, ",S,S}"), not_signed},
      {body(quoted, ",}"), not_signed},
      {body(quoted, ",S,}"), not_signed},
      {body(quoted, ",S} x"), not_signed},
      {body(quoted, "}"), not_signed},
      {body("\"a\x01\"", ",S}"), not_signed},
      {body("\"a\\ud800\"", ",S}"), not_signed},
      {body("\"a\\x\"", ",S}"), not_signed},
      {body("\"a\xc3\"", ",S}"), not_signed},
      {body("\"a", ""), not_signed},
  };
  for (const auto& c : cases) EXPECT_EQ(open(c.body), c.outcome) << c.body;

  // Text above U+007F, as it is or escaped, surrogate pairs included.
  payload = "caf\xc3\xa9 \xf0\x9f\x8e\xae";
  EXPECT_EQ(open(body(launcher_core::json::quote_json(payload), ",S}")), "opened");
  EXPECT_EQ(open(body("\"caf\\u00e9 \\ud83c\\udfae\"", ",S}")), "opened");
}

TEST_F(Envelopes, LimitsHoldAtTheirValueAndFailPastIt) {
  SignatureEntry other{olvane_signer::key_id(stranger), olvane_signer::sign_base64(stranger, payload)};

  // 1 to 8 signatures, whatever they hold.
  EXPECT_EQ(open(std::vector<SignatureEntry>{}), not_signed);
  std::vector<SignatureEntry> eight(7, other);
  eight.push_back(good());
  EXPECT_EQ(open(eight), "opened");
  std::vector<SignatureEntry> nine = eight;
  nine.insert(nine.begin(), good());
  EXPECT_EQ(open(nine), not_signed);

  // A key id of 64 bytes and a signature of 200 characters are within the
  // limits; one byte more refuses the envelope even beside a valid signature.
  EXPECT_EQ(open({{std::string(64, 'a'), std::string(200, 'A')}, good()}), "opened");
  EXPECT_EQ(open({{std::string(65, 'a'), other.signature}, good()}), not_signed);
  EXPECT_EQ(open({good(), {std::string(65, 'a'), other.signature}}), not_signed);
  EXPECT_EQ(open({good(), {other.key_id, std::string(201, 'A')}}), not_signed);
}

TEST_F(Envelopes, PayloadLimitIsSixtyFourMebibytes) {
  for (std::size_t size : {launcher_core::max_payload_bytes, launcher_core::max_payload_bytes + 1}) {
    payload.assign(size, 'p');
    std::string expected = size == launcher_core::max_payload_bytes ? "opened" : not_signed;
    EXPECT_EQ(open(std::vector<SignatureEntry>{good()}), expected) << size;
  }
}

TEST_F(Envelopes, SkipsSignaturesThatDoNotCount) {
  std::string id = olvane_signer::key_id(key);
  auto signature = olvane_signer::sign(key, payload);
  std::string base64 = launcher_core::encode_base64(signature);
  std::string upper_id = id;
  std::transform(upper_id.begin(), upper_id.end(), upper_id.begin(), ::toupper);
  auto wrong_length = [&](std::size_t n) {
    std::vector<std::uint8_t> bytes(signature.begin(), signature.end());
    bytes.resize(n, 0);
    return launcher_core::encode_base64(bytes);
  };
  std::string flipped = base64;
  flipped[3] = flipped[3] == 'A' ? 'B' : 'A';

  const std::vector<SignatureEntry> skipped[] = {
      {{"0123456789abcdef", base64}},
      {{upper_id, base64}},                                     // ids match exactly
      {{id, base64.substr(0, 86)}},                             // no padding
      {{id, base64.substr(0, 86) + "="}},                       // short padding
      {{id, " " + base64}},                                     // white space
      {{id, wrong_length(63)}},
      {{id, wrong_length(65)}},
      {{id, flipped}},
      {{id, olvane_signer::sign_base64(key, payload + " ")}},  // another message
      {{id, olvane_signer::sign_base64(stranger, payload)}},   // another key under this id
  };
  for (const auto& entries : skipped) EXPECT_EQ(open(entries), untrusted) << entries[0].signature;

  // Base64 whose last character has unused bits set decodes to the same
  // bytes under a lax decoder; it is not canonical and does not count.
  // (The 86th character carries 2 bits of the signature and 4 unused ones.)
  std::string lax = base64;
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  lax[85] = alphabet[alphabet.find(lax[85]) | 1];
  EXPECT_EQ(open({{id, lax}}), untrusted);

  // Keys that no trusted key has are passed over until one verifies.
  EXPECT_EQ(open({{"0123456789abcdef", base64}, {olvane_signer::key_id(stranger), base64}, {id, base64}}), "opened");
}

TEST_F(Envelopes, NoTrustedKeysTrustNothing) {
  trusted.clear();
  EXPECT_EQ(open(std::vector<SignatureEntry>{good()}), untrusted);
}

// Signatures that satisfy the plain verification equation but not the strict
// rules: a lax verifier would take them.
class LaxSignatures : public ::testing::Test {
 protected:
  std::string payload = "catalog";
  SigningKey key = olvane_signer::generate_signing_key();

  static bool openssl_accepts(const launcher_core::Ed25519PublicKey& key, const std::string& message,
                              const std::array<std::uint8_t, 64>& signature) {
    EVP_PKEY* pkey = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size());
    if (!pkey) return false;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    bool ok = EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, pkey) == 1 &&
              EVP_DigestVerify(ctx, signature.data(), signature.size(),
                               reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(pkey);
    return ok;
  }

  std::string open(const TrustedKey& trusted_key, const std::array<std::uint8_t, 64>& signature) {
    std::vector<SignatureEntry> entries{{trusted_key.id, launcher_core::encode_base64(signature)}};
    auto opened = open_signed_document(olvane_signer::envelope_text(payload, entries), std::vector{trusted_key});
    return opened ? "opened" : opened.error().message;
  }
};

TEST_F(LaxSignatures, ScalarNotReducedIsRefused) {
  auto signature = olvane_signer::sign(key, payload);
  ASSERT_EQ(open(olvane_signer::trusted_key(key), signature), "opened");
  // S + L: the same point [S]B, written with a scalar of at least L.
  static constexpr std::uint8_t order[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                             0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                             0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
  unsigned carry = 0;
  for (int i = 0; i < 32; ++i) {
    unsigned sum = signature[32 + i] + order[i] + carry;
    signature[32 + i] = static_cast<std::uint8_t>(sum);
    carry = sum >> 8;
  }
  ASSERT_EQ(carry, 0u);
  unsigned char wide[64] = {};
  std::copy(signature.begin() + 32, signature.end(), wide);
  unsigned char reduced[32];
  crypto_core_ed25519_scalar_reduce(reduced, wide);
  ASSERT_TRUE(std::equal(reduced, reduced + 32, olvane_signer::sign(key, payload).begin() + 32));
  EXPECT_EQ(open(olvane_signer::trusted_key(key), signature), untrusted);
}

TEST_F(LaxSignatures, SmallOrderKeyIsRefused) {
  // The neutral point as the key, R the neutral point and S zero: [0]B = O + [k]O
  // holds for every message.
  TrustedKey neutral{"", {1}};
  neutral.id = launcher_core::release_key_id(neutral.key);
  std::array<std::uint8_t, 64> signature{};
  signature[0] = 1;
  EXPECT_TRUE(openssl_accepts(neutral.key, payload, signature));
  EXPECT_EQ(open(neutral, signature), untrusted);
}

TEST_F(LaxSignatures, SmallOrderRIsRefused) {
  // R the neutral point and S = k·a, so that [S]B = [k]A = R + [k]A.
  std::array<std::uint8_t, 32> R{1};
  unsigned char digest[64];
  crypto_hash_sha512(digest, key.seed.data(), key.seed.size());
  digest[0] &= 248;
  digest[31] &= 127;
  digest[31] |= 64;
  unsigned char wide_a[64] = {};
  std::copy(digest, digest + 32, wide_a);
  unsigned char a[32];
  crypto_core_ed25519_scalar_reduce(a, wide_a);

  crypto_hash_sha512_state state;
  crypto_hash_sha512_init(&state);
  crypto_hash_sha512_update(&state, R.data(), R.size());
  crypto_hash_sha512_update(&state, key.public_key.data(), key.public_key.size());
  crypto_hash_sha512_update(&state, reinterpret_cast<const unsigned char*>(payload.data()), payload.size());
  unsigned char wide_k[64];
  crypto_hash_sha512_final(&state, wide_k);
  unsigned char k[32];
  crypto_core_ed25519_scalar_reduce(k, wide_k);

  std::array<std::uint8_t, 64> signature{};
  std::copy(R.begin(), R.end(), signature.begin());
  crypto_core_ed25519_scalar_mul(signature.data() + 32, k, a);
  EXPECT_TRUE(openssl_accepts(key.public_key, payload, signature));
  EXPECT_EQ(open(olvane_signer::trusted_key(key), signature), untrusted);
}

}  // namespace
