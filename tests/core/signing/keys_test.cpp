// Reading release keys, the compiled-in key, and the signer that tests and
// the local release host use.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <unistd.h>

#include "core/signing/keys.h"
#include "core/signing/signing.h"
#include "olvane/build_config.h"
#include "tools/signer/signer.h"

namespace {

using launcher_core::parse_release_key;

// Keys of other algorithms, as `openssl pkey -pubout` writes them.
constexpr char ec_p256_key[] =
    "-----BEGIN PUBLIC KEY-----\n"
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEJ/rmjg0Z/KqxN4maR1RmC67Bmh+3\n"
    "CvzNAbiL87U97YAx1AuF2F+nRAeWKdCxKAIh7hLRPzIA6Mws2PlffVIozQ==\n"
    "-----END PUBLIC KEY-----\n";
constexpr char rsa_key[] =
    "-----BEGIN PUBLIC KEY-----\n"
    "MIGfMA0GCSqGSIb3DQEBAQUAA4GNADCBiQKBgQC2e/CZprnAdMW42rfKywOoDUr1\n"
    "+VBo0MXF+gR2RxEk1TPIXHVxyISA6Bk6Ke5eFOdLJ5sTxB/2rHjBMXJ/R9XzcRw3\n"
    "6a6BuU1DiXivoM8uiLoW+klQcuYYKXqqvfuAmhZmMX5WKdPEPHQbpwaVEx2HlYcc\n"
    "cCpbqmiysfNj0LIpoQIDAQAB\n"
    "-----END PUBLIC KEY-----\n";

std::string pem_of(const std::string& label, const std::vector<std::uint8_t>& der) {
  return "-----BEGIN " + label + "-----\n" + launcher_core::encode_base64(der) + "\n-----END " + label + "-----\n";
}

std::vector<std::uint8_t> spki_with(const std::vector<std::uint8_t>& key) {
  const std::uint8_t header[12] = {0x30, static_cast<std::uint8_t>(10 + key.size()), 0x30, 0x05, 0x06, 0x03, 0x2b,
                                   0x65, 0x70, 0x03, static_cast<std::uint8_t>(key.size() + 1), 0x00};
  std::vector<std::uint8_t> der(sizeof header + key.size());
  std::copy(std::begin(header), std::end(header), der.begin());
  std::copy(key.begin(), key.end(), der.begin() + sizeof header);
  return der;
}

TEST(ReleaseKeys, ReadsAPublicKeyWithWhiteSpaceAroundIt) {
  auto key = olvane_signer::generate_signing_key();
  std::string pem = olvane_signer::public_key_pem(key.public_key);
  EXPECT_EQ(pem.size(), 113u);
  auto plain = parse_release_key(pem);
  ASSERT_TRUE(plain.has_value()) << plain.error();
  EXPECT_EQ(plain->key, key.public_key);
  EXPECT_EQ(plain->id, olvane_signer::key_id(key));
  EXPECT_EQ(plain->id.size(), 16u);
  // Unicode white space (a no-break space, an ideographic space) counts too.
  auto padded = parse_release_key("\n\n  \t" + pem + "\r\n \xc2\xa0\xe3\x80\x80");
  ASSERT_TRUE(padded.has_value()) << padded.error();
  EXPECT_EQ(*padded, *plain);
}

TEST(ReleaseKeys, RefusesEverythingButOneEd25519PublicKey) {
  auto key = olvane_signer::generate_signing_key();
  std::string pem = olvane_signer::public_key_pem(key.public_key);
  std::vector<std::uint8_t> raw(key.public_key.begin(), key.public_key.end());
  std::vector<std::uint8_t> short_key(raw.begin(), raw.end() - 1);
  std::vector<std::uint8_t> neutral(32, 0);
  neutral[0] = 1;
  // y = 2 is not the y of any curve point.
  std::vector<std::uint8_t> off_curve(32, 0);
  off_curve[0] = 2;
  std::vector<std::uint8_t> unused_bits = spki_with(raw);
  unused_bits[11] = 0x01;

  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"", "the text is not one PEM block"},
      {"MCowBQYDK2VwAyEA", "the text is not one PEM block"},
      {"junk " + pem, "the text is not one PEM block"},
      {pem + pem, "the text is not one PEM block"},
      {pem + "trailer-----", "the text is not one PEM block"},
      {olvane_signer::private_key_pem(key), "the PEM label is PRIVATE KEY, not PUBLIC KEY"},
      {ec_p256_key, "the key's algorithm is not Ed25519"},
      {rsa_key, "the key's algorithm is not Ed25519"},
      {pem_of("PUBLIC KEY", spki_with(short_key)), "the key is not an Ed25519 SubjectPublicKeyInfo of 32 bytes"},
      {pem_of("PUBLIC KEY", unused_bits), "the key is not an Ed25519 SubjectPublicKeyInfo of 32 bytes"},
      {pem_of("PUBLIC KEY", spki_with(off_curve)), "the key is not a valid Ed25519 point"},
      {pem_of("PUBLIC KEY", spki_with(neutral)), "the key is not a valid Ed25519 point"},
  };
  for (const Case& c : cases) {
    auto read = parse_release_key(c.text);
    ASSERT_FALSE(read.has_value()) << c.text;
    EXPECT_EQ(read.error(), "not an Ed25519 public key: " + c.error) << c.text;
  }
}

TEST(ReleaseKeys, TheBuildTrustsItsCompiledInKeyAndNoTestKey) {
  auto trusted =
      launcher_core::trusted_keys_from(launcher_core::compiled_release_key_pem(), launcher_core::build_release_key_id);
  ASSERT_TRUE(trusted) << trusted.error();
  const auto& keys = *trusted;
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].id, launcher_core::build_release_key_id);
  EXPECT_EQ(launcher_core::compiled_release_key_pem().size(), 113u);
  // The one key is the shipped public key file, not the fixed test key that
  // this repository's tests read.
  std::ifstream shipped(RELEASE_KEY_PEM, std::ios::binary);
  const std::string shipped_pem((std::istreambuf_iterator<char>(shipped)), std::istreambuf_iterator<char>());
  auto from_file = parse_release_key(shipped_pem);
  ASSERT_TRUE(from_file.has_value()) << from_file.error();
  EXPECT_EQ(keys[0], *from_file);
  auto fixed_test_key = olvane_signer::parse_private_key_pem(
      "-----BEGIN PRIVATE KEY-----\n"
      "MC4CAQAwBQYDK2VwBCIEIMJmrsxWD3OKzneADER+5/YBNU9C2j+8Q3NfhaCjLTD/\n"
      "-----END PRIVATE KEY-----\n");
  ASSERT_TRUE(fixed_test_key.has_value());
  EXPECT_NE(keys[0].key, fixed_test_key->public_key);

  auto wrong = launcher_core::trusted_keys_from(launcher_core::compiled_release_key_pem(), "0000000000000000");
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error(), "the compiled-in release key has the id " + keys[0].id +
                               " where the build names 0000000000000000");
  auto unreadable = launcher_core::trusted_keys_from("no key", launcher_core::build_release_key_id);
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_EQ(unreadable.error(),
            "the compiled-in release key reads: not an Ed25519 public key: the text is not one PEM block");
}

TEST(Signer, PrivateKeyFilesRoundTrip) {
  auto key = olvane_signer::generate_signing_key();
  auto read = olvane_signer::parse_private_key_pem(olvane_signer::private_key_pem(key));
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->seed, key.seed);
  EXPECT_EQ(read->public_key, key.public_key);
  // A key that `openssl genpkey -algorithm ed25519` wrote.
  auto openssl_key = olvane_signer::parse_private_key_pem(
      "-----BEGIN PRIVATE KEY-----\n"
      "MC4CAQAwBQYDK2VwBCIEIMJmrsxWD3OKzneADER+5/YBNU9C2j+8Q3NfhaCjLTD/\n"
      "-----END PRIVATE KEY-----\n");
  ASSERT_TRUE(openssl_key.has_value());
  EXPECT_EQ(olvane_signer::public_key_pem(openssl_key->public_key),
            "-----BEGIN PUBLIC KEY-----\n"
            "MCowBQYDK2VwAyEAOplWhOcZRM/6diZ0U+FdAnVXKW3vgOGUVyef5lowU8M=\n"
            "-----END PUBLIC KEY-----\n");
  EXPECT_FALSE(olvane_signer::parse_private_key_pem(ec_p256_key).has_value());
}

std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(Signer, CommandLineMakesKeysAndSignsDocuments) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("olvane-signer-test-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::string tool = std::string(OLVANE_BINARY_DIR) + "/tools/signer/olvane-signer";
  auto run = [&](const std::string& args) { return std::system((tool + " " + args).c_str()); };

  ASSERT_EQ(run("keygen " + (dir / "a.key").string() + " " + (dir / "a.pem").string() + " > " +
                (dir / "a.id").string()),
            0);
  ASSERT_EQ(run("keygen " + (dir / "b.key").string() + " " + (dir / "b.pem").string() + " > /dev/null"), 0);
  EXPECT_EQ(fs::status(dir / "a.key").permissions() & fs::perms::others_read, fs::perms::none);
  {
    std::ofstream(dir / "doc.json") << R"({"schema":1})";
  }
  ASSERT_EQ(run("sign " + (dir / "a.key").string() + " " + (dir / "b.key").string() + " < " +
                (dir / "doc.json").string() + " > " + (dir / "doc.signed").string()),
            0);
  ASSERT_EQ(run("id " + (dir / "b.pem").string() + " > " + (dir / "b.id").string()), 0);

  auto a = parse_release_key(slurp(dir / "a.pem"));
  auto b = parse_release_key(slurp(dir / "b.pem"));
  ASSERT_TRUE(a.has_value() && b.has_value());
  EXPECT_EQ(slurp(dir / "a.id"), a->id + "\n");
  EXPECT_EQ(slurp(dir / "b.id"), b->id + "\n");
  for (const auto& key : {*a, *b}) {
    auto opened = launcher_core::open_signed_document(slurp(dir / "doc.signed"), std::vector{key});
    ASSERT_TRUE(opened.has_value()) << opened.error().message;
    EXPECT_EQ(*opened, R"({"schema":1})");
  }
  EXPECT_NE(run("sign " + (dir / "a.pem").string() + " < /dev/null > /dev/null 2>&1"), 0);
  fs::remove_all(dir);
}

}  // namespace
