/*
 * Turns token text into protected bytes and back, either with libsodium's secretbox or through the
 * platform's per-user service. The helpers seal and open do the cryptography for both key-based
 * classes, which differ in where the key comes from: the constructor, or a file loaded on first
 * need and cached under a mutex. Failures come back as values, with a reason from protect and as
 * an empty optional from unprotect.
 */
#include "launcher/account/token_protection.h"

#include <mutex>

#include <sodium.h>

#include "core/signing/signing.h"
#include "platform/protect.h"

namespace olvane_launcher::account {
namespace {

constexpr std::size_t key_size = crypto_secretbox_KEYBYTES;

// nonce, then the sealed box (tag and cipher text).
launcher_core::Expected<std::string, std::string> seal(const std::string& key, std::string_view plain) {
  if (!launcher_core::sodium_ready()) return launcher_core::unexpected(std::string("the cryptography library did not start"));
  // The output is a 24-byte nonce, a 16-byte tag and as many cipher bytes as the text has: 10
  // bytes of text give 50.
  std::string out(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size(), '\0');
  auto* bytes = reinterpret_cast<unsigned char*>(out.data());
  // A nonce must not repeat under one key. It is not secret, so it travels in front of the box,
  // where open finds it.
  randombytes_buf(bytes, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(bytes + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char*>(plain.data()),
                        plain.size(), bytes, reinterpret_cast<const unsigned char*>(key.data()));
  return out;
}

std::optional<std::string> open(const std::string& key, std::string_view sealed) {
  if (!launcher_core::sodium_ready()) return std::nullopt;
  // Without this check the unsigned subtraction below would wrap to a huge size. Exactly 40 bytes
  // is allowed and stands for an empty text.
  if (sealed.size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) return std::nullopt;
  const auto* bytes = reinterpret_cast<const unsigned char*>(sealed.data());
  std::string plain(sealed.size() - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
  // The length passed covers tag and cipher text, everything after the nonce. A nonzero result
  // means the tag did not match, so no text is returned.
  if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()), bytes + crypto_secretbox_NONCEBYTES,
                                 sealed.size() - crypto_secretbox_NONCEBYTES, bytes,
                                 reinterpret_cast<const unsigned char*>(key.data())) != 0) {
    return std::nullopt;
  }
  return plain;
}

class FixedKeyProtection final : public TokenProtection {
 public:
  explicit FixedKeyProtection(std::string key) : key_(std::move(key)) {}
  // Unlike a plain memset on memory about to be freed, sodium_memzero is not optimised away.
  ~FixedKeyProtection() override { sodium_memzero(key_.data(), key_.size()); }

  launcher_core::Expected<std::string, std::string> protect(std::string_view plain) override {
    // secretbox takes a bare pointer and reads 32 bytes from it, so a shorter key would be read
    // past its end.
    if (key_.size() != key_size) return launcher_core::unexpected(std::string("the token key has the wrong size"));
    return seal(key_, plain);
  }
  std::optional<std::string> unprotect(std::string_view sealed) override {
    if (key_.size() != key_size) return std::nullopt;
    return open(key_, sealed);
  }

 private:
  std::string key_;
};

// Caches the key after the first successful load. A failed load leaves the cache empty, so the
// next call tries the file again.
class KeyFileProtection final : public TokenProtection {
 public:
  explicit KeyFileProtection(std::string path) : path_(std::move(path)) {}
  ~KeyFileProtection() override {
    if (key_) sodium_memzero(key_->data(), key_->size());
  }

  launcher_core::Expected<std::string, std::string> protect(std::string_view plain) override {
    // The key is copied out under the lock so that sealing itself runs without it; the copy is
    // wiped afterwards.
    std::string key;
    {
      std::lock_guard lock(mutex_);
      if (!key_) {
        if (path_.empty()) return launcher_core::unexpected(std::string("no folder for the token key"));
        platform::UserKey made = platform::read_or_create_user_key(path_, key_size);
        if (made.status != platform::UserKey::Status::Ok) {
          return launcher_core::unexpected("the token key: " + made.error);
        }
        key_ = std::move(made.bytes);
      }
      key = *key_;
    }
    auto sealed = seal(key, plain);
    sodium_memzero(key.data(), key.size());
    return sealed;
  }

  std::optional<std::string> unprotect(std::string_view sealed) override {
    std::string key;
    {
      std::lock_guard lock(mutex_);
      if (!key_) {
        if (path_.empty()) return std::nullopt;
        // Only reads: a newly made key could not open bytes that were sealed earlier under another
        // one.
        platform::UserKey read = platform::read_user_key(path_, key_size);
        if (read.status != platform::UserKey::Status::Ok) return std::nullopt;
        key_ = std::move(read.bytes);
      }
      key = *key_;
    }
    auto plain = open(key, sealed);
    sodium_memzero(key.data(), key.size());
    return plain;
  }

 private:
  std::mutex mutex_;
  const std::string path_;
  // Guarded by mutex_; once set, it is not replaced until destruction wipes it.
  std::optional<std::string> key_;
};

}  // namespace

namespace {

// The system's per-user data protection where there is one (Windows),
// stored in the same {"protected": ...} form as the key-file sealing.
class SystemUserProtection final : public TokenProtection {
 public:
  launcher_core::Expected<std::string, std::string> protect(std::string_view plain) override {
    platform::UserProtected sealed = platform::protect_for_user(plain);
    if (!sealed.ok) return launcher_core::unexpected(std::move(sealed.error));
    return std::move(sealed.bytes);
  }
  std::optional<std::string> unprotect(std::string_view sealed) override {
    return platform::unprotect_for_user(sealed);
  }
};

}  // namespace

std::shared_ptr<TokenProtection> user_token_protection() {
  if (platform::has_user_protection()) return std::make_shared<SystemUserProtection>();
  return std::make_shared<KeyFileProtection>(platform::user_key_path());
}

std::shared_ptr<TokenProtection> key_file_token_protection(std::string key_path) {
  return std::make_shared<KeyFileProtection>(std::move(key_path));
}

std::shared_ptr<TokenProtection> fixed_key_token_protection(std::string key) {
  return std::make_shared<FixedKeyProtection>(std::move(key));
}

}  // namespace olvane_launcher::account
