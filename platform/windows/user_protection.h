#pragma once
// The system's per-user data protection (DPAPI) for the tokens of the saved
// sign-in: only the same user on the same machine (or with the user's
// roaming credentials) can open what was protected. Windows only; POSIX
// systems seal with a key file instead (platform/protect.h).
#include <optional>
#include <string>
#include <string_view>

namespace platform::windows {

struct Protected {
  bool ok = false;
  std::string bytes;  // the protected blob when ok
  std::string error;  // the system's reason otherwise
};

// CryptProtectData for the current user, never with a prompt, bound to this
// application's entropy.
Protected protect_for_user(std::string_view plain);

// The plain bytes again; nothing when the blob does not open for this user
// (another user's or machine's, damaged, or not such a blob at all).
std::optional<std::string> unprotect_for_user(std::string_view blob);

}  // namespace platform::windows
