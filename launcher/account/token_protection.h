#pragma once
// Protection of the tokens in account.json for the current user. The record
// in memory always holds plain tokens; only the file holds protected bytes.
//
// The launcher asks `user_token_protection` for the protection of this system.
// Here (POSIX) that is a stand-in for a per-user protection service: a random
// 32-byte key in a private per-user key file (platform/protect.h), and each
// token sealed with it (XSalsa20-Poly1305, a fresh random nonce per token).
// A copied account.json alone opens nowhere else. A Windows build gives the
// same interface over the system's per-user data protection.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/common/expected.h"

namespace olvane_launcher::account {

class TokenProtection {
 public:
  virtual ~TokenProtection() = default;
  // The protected bytes of the text, or the reason it cannot be protected.
  virtual launcher_core::Expected<std::string, std::string> protect(std::string_view plain) = 0;
  // The text back, or none when the bytes do not open for this user (sealed
  // under another key, damaged, or no key at all).
  virtual std::optional<std::string> unprotect(std::string_view sealed) = 0;
};

// The per-user protection of this system. The key file is read when first
// needed and created on the first protect; unprotect never creates it.
std::shared_ptr<TokenProtection> user_token_protection();

// The same sealing with the key file at `key_path` (tests put it in a
// folder of their own).
std::shared_ptr<TokenProtection> key_file_token_protection(std::string key_path);

// The same sealing with a fixed 32-byte key, no file.
std::shared_ptr<TokenProtection> fixed_key_token_protection(std::string key);

}  // namespace olvane_launcher::account
