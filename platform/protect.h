#pragma once
// The operating system's part of protecting small secrets for the current
// user (the tokens of the saved sign-in).
//
// On POSIX systems there is no per-user data protection service, so the
// launcher keeps a random per-user secret key in a private file under the
// user's configuration folder, outside the data folder, and seals the tokens
// with it (the sealing itself lives with the saved sign-in). This header gives
// where that key file lies and how it is read and privately created. A
// Windows build protects with the system's per-user data protection instead
// and needs no key file.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The per-user key file: "$XDG_CONFIG_HOME/olvane-launcher/token.key" when
// that variable holds an absolute path, else "$HOME/.config/olvane-launcher/
// token.key" (the home folder from the user database when HOME is unset or
// relative). Empty when no absolute folder can be found.
std::string user_key_path();

struct UserKey {
  enum class Status { Ok, Missing, Failed };
  Status status = Status::Failed;
  std::string bytes;  // exactly the asked size when Ok
  std::string error;  // the reason when Failed
};

// Reads the key at `path`, which must be a regular file owned by the current
// user, not a symbolic link, of exactly `size` bytes. Missing when there is
// no such file; Failed for every other problem. Never creates anything.
UserKey read_user_key(const std::string& path, std::size_t size);

// Reads the key at `path`, or makes one of `size` bytes from the system's
// cryptographic random source when there is none (or when the file there has
// another size, so it cannot be a key of this kind). The folder of the file
// is created with mode 0700 (also every missing folder above it) and must be
// a real folder owned by the current user; the file is created with mode 0600
// and appears complete or not at all. When another process makes the key at
// the same moment, both use the one that landed first.
UserKey read_or_create_user_key(const std::string& path, std::size_t size);

// Whether the system protects data for the user itself (Windows: its
// per-user data protection); without it the tokens are sealed with the key
// file above.
bool has_user_protection();

struct UserProtected {
  bool ok = false;
  std::string bytes;  // the protected blob when ok
  std::string error;  // the system's reason otherwise
};

// The system's protection for the current user, never with a prompt; not ok
// on a system without it.
UserProtected protect_for_user(std::string_view plain);
// The plain bytes again; nothing when the blob does not open for this user
// or the system has no such protection.
std::optional<std::string> unprotect_for_user(std::string_view blob);

}  // namespace platform
