/*
 * Checks the hex writer and the SHA-256 hash, first against known digests and then against itself:
 * fed in pieces, copied, assigned, moved and asked for its digest midway.
 */
#include "core/hash/hash.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using launcher_core::hex_lower;
using launcher_core::Sha256;
using launcher_core::sha256_hex;

namespace {
const std::string empty_sha = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
}

TEST(HexLower, WritesTwoLowercaseDigitsPerByte) {
  EXPECT_EQ(hex_lower(std::string_view{}), "");
  const std::vector<std::uint8_t> ten{10};
  EXPECT_EQ(hex_lower(ten), "0a");
  const std::vector<std::uint8_t> bytes{0x00, 0x01, 0x7f, 0x80, 0xab, 0xcd, 0xef, 0xff};
  EXPECT_EQ(hex_lower(bytes), "00017f80abcdefff");
}

TEST(Sha256Hex, MatchesPublishedVectors) {
  EXPECT_EQ(sha256_hex(std::string_view{}), empty_sha);
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  // A million bytes are exactly 15,625 blocks of 64, so the padding needs a block of its own.
  EXPECT_EQ(sha256_hex(std::string(1000000, 'a')),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Sha256, IncrementalFeedsGiveTheOneShotDigest) {
  std::string data;
  // The products pass 255 from i = 37 on and are cut to a byte, so the data also holds values
  // above 127.
  for (int i = 0; i < 300; ++i) data.push_back(static_cast<char>(i * 7));
  const std::string whole = sha256_hex(data);
  // Padding takes at least 9 bytes of a 64-byte block: a tail of 55 still fits, one of 56 spills
  // into another block. Splits at 0 and 300 make one feed empty.
  for (std::size_t split : {0u, 1u, 55u, 56u, 64u, 65u, 299u, 300u}) {
    Sha256 hash;
    hash.update(std::string_view(data).substr(0, split));
    hash.update(std::string_view(data).substr(split));
    EXPECT_EQ(hash.hex(), whole) << "split at " << split;
    EXPECT_EQ(hash.size(), data.size());
  }
}

TEST(Sha256, CopiesResumeIndependentlyAndDigestDoesNotEndTheHash) {
  Sha256 hash;
  EXPECT_EQ(hash.hex(), empty_sha);
  hash.update("ab");
  EXPECT_EQ(hash.hex(), sha256_hex("ab"));
  Sha256 saved = hash;  // state after "ab"
  hash.update("c");
  EXPECT_EQ(hash.hex(), sha256_hex("abc"));
  saved.update("x");
  EXPECT_EQ(saved.hex(), sha256_hex("abx"));
  Sha256 assigned;
  // The copy must share no state with its source: "y" goes into one, and the other still has to
  // give the digest of "abx".
  assigned = saved;
  assigned.update("y");
  EXPECT_EQ(assigned.hex(), sha256_hex("abxy"));
  EXPECT_EQ(saved.hex(), sha256_hex("abx"));
  Sha256 moved = std::move(assigned);
  EXPECT_EQ(moved.hex(), sha256_hex("abxy"));
}
